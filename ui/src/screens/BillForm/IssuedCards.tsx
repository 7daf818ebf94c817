// The issued bill's three cards: the documents linked to it, what was done to
// it on the service, and its files (waiting here, on the service, and the box
// that adds more once it is there).
import type { DocFile, PendingAttachment } from "../../bridge/gen";
import { AddToServer, ServerFiles } from "../doc-kit";
import { waitingFileNote, type ActivityView, type LinkedView } from "./issued-model";

export function LinkedCard({ view, open }: { view: LinkedView; open: (path: string) => void }) {
  return (
    <section className="card issued-card" aria-label="Linked documents">
      <h2>Linked documents</h2>
      {view.kind === "note" ? (
        <p className="muted">{view.text}</p>
      ) : (
        <dl className="issued-facts">
          {view.rows.map(({ label, value }) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>
                {value.kind === "link" ? (
                  <button type="button" className="link" onClick={() => open(value.path)}>
                    open
                  </button>
                ) : value.kind === "number" ? (
                  <strong>{value.text}</strong>
                ) : (
                  value.text
                )}
              </dd>
            </div>
          ))}
        </dl>
      )}
    </section>
  );
}

export function ActivityCard({ view }: { view: ActivityView }) {
  return (
    <section className="card issued-card" aria-label="Activity">
      <h2>Activity</h2>
      {view.kind === "note" ? (
        <p className="muted">{view.text}</p>
      ) : (
        <ul className="issued-activity">
          {view.rows.map((r) => (
            <li key={r.id}>
              <span>{r.action}</span>
              <span className="muted">{r.who}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export interface FilesCardProps {
  waiting: readonly PendingAttachment[];
  onServer: readonly DocFile[];
  // The bill's id on the service while files can be added to it (on the server and online).
  addTo: string | null;
  // The bill is on the server: what the service holds may not be known yet.
  landed: boolean;
  onAdded: () => void;
}

export function FilesCard({ waiting, onServer, addTo, landed, onAdded }: FilesCardProps) {
  const none = waiting.length === 0 && onServer.length === 0 && !landed;
  return (
    <section className="card issued-card" aria-label="Attachments">
      <h2>Attachments</h2>
      {waiting.length > 0 ? (
        <ul className="file-list">
          {waiting.map((f) => (
            <li key={f.id}>
              <span className="file-line">{f.fileName}</span>
              <span className={f.lastError ? "field-error" : "muted"}>{waitingFileNote(f.lastError)}</span>
            </li>
          ))}
        </ul>
      ) : null}
      {onServer.length > 0 ? <ServerFiles files={onServer} /> : null}
      {addTo !== null ? <AddToServer recordId={addTo} ownerType="INVOICE" onDone={onAdded} /> : null}
      {none ? <p className="muted">None.</p> : null}
    </section>
  );
}

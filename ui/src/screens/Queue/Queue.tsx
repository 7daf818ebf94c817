// The sync screen: what this computer still owes the office, entry by entry,
// with the connection, the last sync and the invoice series, the buttons that
// sync and put stuck entries back, and the entries set aside on this computer.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useRef, useState } from "react";
import type { OutboxItem, SetAsideItem } from "../../bridge/gen";
import { errorWords, useLoad, useNow } from "../../data";
import { useBridge, useSession } from "../../session";
import { useConfirm } from "../../shell/ConfirmDialog";
import { useNav } from "../../shell/nav";
import { refusedBill } from "../BillForm/BillForm";
import { canDeleteRole, canWriteRole } from "../doc-kit";
import {
  CORRECT_FAILED,
  EMPTY_TEXT,
  LIST_FAILED,
  NO_FORM,
  RETRY_FAILED,
  SET_ASIDE_FAILED,
  SET_ASIDE_LIST_FAILED,
  SET_ASIDE_TITLE,
  STUCK_BANNER,
  SYNC_FAILED,
  progressLine,
  queueRow,
  reference,
  skippedText,
  setAsideQuestion,
  setAsideRow,
  statusCard,
  type SetAsideRow,
} from "./queue-model";

// A row of one line; a stuck entry's reason may wrap, and its row is measured.
const ROW_HEIGHT = 41;

export function Queue() {
  const session = useSession();
  const { bridge } = useBridge();
  const now = useNow(30_000);
  // Read again by the loader whenever the queue counts or the last sync move.
  const list = useLoad(["queue", "list"], () => bridge.queue.list({}));
  const archive = useLoad(["queue", "listSetAside"], () => bridge.queue.listSetAside({}));
  const skipped = useLoad(["numbering", "skipped"], () => bridge.numbering.skipped({}));
  const { ask, dialog } = useConfirm();
  const [problem, setProblem] = useState<string | null>(null);
  const [retrying, setRetrying] = useState(false);
  const [settingAside, setSettingAside] = useState<string | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);

  const card = statusCard(session, now);
  const jump = skippedText(skipped.data);
  const progress = progressLine(session);
  const mayDelete = canDeleteRole(session.userRole);
  const mayWrite = canWriteRole(session.userRole);
  const nav = useNav();
  const items = list.data ?? [];
  const stuck = session.queue.failed > 0 || items.some((i) => i.status === "failed");

  const syncNow = async () => {
    setProblem(null);
    try {
      await session.sync();
    } catch (e) {
      setProblem(errorWords(e, SYNC_FAILED).text);
    }
  };

  const retry = async () => {
    setProblem(null);
    setRetrying(true);
    try {
      await session.retryQueue();
      list.reload();
    } catch (e) {
      setProblem(errorWords(e, RETRY_FAILED).text);
    } finally {
      setRetrying(false);
    }
  };

  const setAside = async (item: OutboxItem) => {
    setProblem(null);
    if (!(await ask(setAsideQuestion(item, Date.now())))) return;
    setSettingAside(item.requestId);
    try {
      await bridge.queue.setAside({ requestId: item.requestId });
      // The core pushes the new counts itself; the two lists are read at once.
      list.reload();
      archive.reload();
      heading.current?.focus();
    } catch (e) {
      setProblem(errorWords(e, SET_ASIDE_FAILED).text);
    } finally {
      setSettingAside(null);
    }
  };

  // The bill goes back to the form as it was issued; the form sends the correction.
  const correct = async (item: OutboxItem) => {
    setProblem(null);
    try {
      if (!(await refusedBill(bridge, item.requestId))) {
        setProblem(NO_FORM);
        return;
      }
      nav.go("/pos", { correct: item.requestId, number: reference(item.payload) });
    } catch (e) {
      setProblem(errorWords(e, CORRECT_FAILED).text);
    }
  };

  return (
    <section className="queue" aria-labelledby="queue-title">
      <h1 id="queue-title" ref={heading} tabIndex={-1}>
        Sync
      </h1>
      <div className="card queue-card" aria-label="Connection and sync">
        <dl className="queue-facts">
          <div>
            <dt>Connection</dt>
            <dd data-testid="queue-connection" className={card.online ? "" : "queue-offline"}>
              {card.connection}
            </dd>
          </div>
          <div>
            <dt>Last sync</dt>
            <dd>{card.lastSync}</dd>
          </div>
          <div>
            <dt>This computer's invoice series</dt>
            <dd>{card.series ?? <span className="chip bad">not registered</span>}</dd>
          </div>
        </dl>
        <div className="queue-actions">
          <button type="button" className="secondary" disabled={card.syncDisabled} onClick={() => void syncNow()}>
            {card.syncLabel}
          </button>
          {card.retryLabel !== null && (
            <button type="button" className="primary" disabled={retrying} onClick={() => void retry()}>
              {card.retryLabel}
            </button>
          )}
        </div>
        {jump !== null && (
          <p className="queue-skipped" data-testid="numbers-skipped">
            {jump}
          </p>
        )}
        {progress !== null && (
          <p className="queue-progress" role="status" data-testid="sync-progress">
            {progress}
          </p>
        )}
        {session.syncError !== null && session.syncError !== problem && (
          <p className="banner bad">{session.syncError}</p>
        )}
      </div>
      {problem !== null && (
        <p className="banner bad" role="alert">
          {problem}
        </p>
      )}
      {list.error ? (
        <p className="banner bad">{errorWords(list.error, LIST_FAILED).text}</p>
      ) : list.data === undefined ? null : items.length === 0 ? (
        <p className="queue-empty">{EMPTY_TEXT}</p>
      ) : (
        <QueueTable
          items={items}
          now={now}
          mayDelete={mayDelete}
          mayWrite={mayWrite}
          busy={settingAside}
          onSetAside={(i) => void setAside(i)}
          onCorrect={(i) => void correct(i)}
        />
      )}
      {stuck && <p className="banner bad">{STUCK_BANNER}</p>}
      <SetAsideSection rows={(archive.data ?? []).map((i: SetAsideItem) => setAsideRow(i, now))} error={archive.error} />
      {dialog}
    </section>
  );
}

// Thousands of entries can wait offline: only those in view are drawn,
// between two spacer rows that keep the table's height.
function QueueTable({
  items,
  now,
  mayDelete,
  mayWrite,
  busy,
  onSetAside,
  onCorrect,
}: {
  items: readonly OutboxItem[];
  now: number;
  mayDelete: boolean;
  mayWrite: boolean;
  busy: string | null;
  onSetAside: (item: OutboxItem) => void;
  onCorrect: (item: OutboxItem) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    // Never less than one line: a row not laid out (measured 0) would
    // otherwise call for ever more rows.
    measureElement: (el) => Math.max(ROW_HEIGHT, Math.ceil(el.getBoundingClientRect().height)),
    overscan: 12,
  });
  const shown = virtualizer.getVirtualItems();
  const top = shown[0]?.start ?? 0;
  const bottom = virtualizer.getTotalSize() - (shown[shown.length - 1]?.end ?? 0);
  const columns = 6;
  return (
    <div ref={scroller} className="queue-table" tabIndex={0} role="region" aria-label="Entries waiting to sync">
      <table aria-rowcount={items.length + 1}>
        <thead>
          <tr aria-rowindex={1}>
            <th scope="col">What</th>
            <th scope="col">Reference</th>
            <th scope="col">Made</th>
            <th scope="col">Tries</th>
            <th scope="col">State</th>
            <th scope="col">
              <span className="sr-only">Action</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {top > 0 && (
            <tr aria-hidden="true" className="spacer" style={{ height: top }}>
              <td colSpan={columns} />
            </tr>
          )}
          {shown.map((v) => {
            const item = items[v.index]!;
            const row = queueRow(item, now);
            return (
              <tr
                key={row.requestId}
                ref={virtualizer.measureElement}
                data-index={v.index}
                aria-rowindex={v.index + 2}
                style={{ height: ROW_HEIGHT }}
              >
                <td>{row.what}</td>
                <td title={row.reference}>{row.reference}</td>
                <td>{row.made}</td>
                <td>{row.tries}</td>
                <td className="queue-state">
                  <span className={`chip ${row.state.tone}`} title={row.state.title}>
                    {row.state.text}
                  </span>
                </td>
                <td className="queue-action">
                  {row.correctable && mayWrite && (
                    <button
                      type="button"
                      disabled={busy !== null}
                      aria-label={`Correct ${row.what} ${row.reference}`}
                      onClick={() => onCorrect(item)}
                    >
                      Correct
                    </button>
                  )}
                  {row.stuck && mayDelete && (
                    <button
                      type="button"
                      className="secondary"
                      disabled={busy !== null}
                      aria-label={`Set aside ${row.what}${row.reference ? ` ${row.reference}` : ""}`}
                      onClick={() => onSetAside(item)}
                    >
                      {busy === row.requestId ? "Setting aside…" : "Set aside"}
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
          {bottom > 0 && (
            <tr aria-hidden="true" className="spacer" style={{ height: bottom }}>
              <td colSpan={columns} />
            </tr>
          )}
        </tbody>
      </table>
    </div>
  );
}

function SetAsideSection({ rows, error }: { rows: readonly SetAsideRow[]; error: unknown }) {
  if (!error && rows.length === 0) return null;
  return (
    <section className="queue-set-aside" aria-labelledby="set-aside-title">
      <h2 id="set-aside-title">{SET_ASIDE_TITLE}</h2>
      {error ? (
        <p className="banner bad">{errorWords(error, SET_ASIDE_LIST_FAILED).text}</p>
      ) : (
        <>
          <p className="muted">These entries will not be sent. Copy an entry to enter it again or to show it to the office.</p>
          <ul>
            {rows.map((row) => (
              <SetAsideEntry key={row.requestId} row={row} />
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

function SetAsideEntry({ row }: { row: SetAsideRow }) {
  const [open, setOpen] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const text = useRef<HTMLTextAreaElement>(null);
  const title = row.reference === "" ? row.what : `${row.what} ${row.reference}`;

  // Opened and its text selected, for Ctrl+C where the clipboard is closed to the page.
  const selectText = () => {
    setOpen(true);
    requestAnimationFrame(() => {
      text.current?.focus();
      text.current?.select();
    });
    setNote("Selected — press Ctrl+C to copy.");
  };

  const copy = async () => {
    try {
      if (!navigator.clipboard) throw new Error("no clipboard");
      await navigator.clipboard.writeText(row.payload);
      setNote("Copied.");
    } catch {
      selectText();
    }
  };

  return (
    <li className="card set-aside-entry">
      <div className="set-aside-head">
        <strong>{title}</strong>
        <span className="muted">{`made ${row.made} · set aside ${row.setAside}`}</span>
      </div>
      <p className="set-aside-reason" title={row.reason}>
        {`Reason: ${row.reason}`}
      </p>
      <div className="set-aside-actions">
        <button type="button" className="secondary" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {open ? "Hide the entry" : "Show the entry"}
        </button>
        <button type="button" className="secondary" aria-label={`Copy ${title}`} onClick={() => void copy()}>
          Copy
        </button>
        {note !== null && (
          <span className="muted" role="status">
            {note}
          </span>
        )}
      </div>
      {open && (
        <textarea
          ref={text}
          className="set-aside-payload"
          readOnly
          spellCheck={false}
          aria-label={`The entry ${title} as stored`}
          rows={Math.min(14, row.payload.split("\n").length + 1)}
          value={row.payload}
        />
      )}
    </li>
  );
}

// The bar across the top: a newer release, the connection, the last sync, what
// is owed to the service, whether this machine may bill offline, the full web
// app, who is signed in, and signing out.
import { useEffect, useState } from "react";
import type { AppInfo } from "../bridge/gen";
import { useNow } from "../data";
import { useSession } from "../session";
import { useConfirm } from "./ConfirmDialog";
import {
  SIGN_OUT_OFFLINE_QUESTION,
  barStatus,
  initials,
  signOutNote,
  signOutRefusal,
  type Chip,
  type SignOutRefusal,
} from "./shell-model";
import { UPDATE_CHECK_MS, checkForUpdate, type UpdateInfo } from "./update-check";
import type { Windows } from "./windows";

// The release check: when the bar is first drawn, then every hour while it stays.
function useUpdateCheck(info: AppInfo | null): UpdateInfo | null {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const serviceOrigin = info?.serviceOrigin ?? null;
  const version = info?.version ?? null;
  useEffect(() => {
    if (serviceOrigin === null || version === null) return;
    let live = true;
    const run = () =>
      void checkForUpdate(serviceOrigin, version).then((found) => {
        if (live) setUpdate(found);
      });
    run();
    const timer = window.setInterval(run, UPDATE_CHECK_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [serviceOrigin, version]);
  return update;
}


// A chip cut short on a narrow bar keeps its whole text as its tooltip.
function StatusChip({ chip, testId }: { chip: Chip; testId: string }) {
  return (
    <span className={`chip ${chip.tone}`} data-testid={testId} title={chip.text}>
      {chip.text}
    </span>
  );
}

// One row at every width from 1366 up, in a fixed order: the status chips
// give way (cut short, whole in their tooltips) and the user and "Sign out"
// stay at the right. A refused sign-out is read whole: it wraps onto a second
// line within the bar's height rather than being cut.
export function TopBar({ info, windows }: { info: AppInfo | null; windows: Windows | null }) {
  const session = useSession();
  const update = useUpdateCheck(info);
  const now = useNow(30_000);
  const { ask, dialog } = useConfirm();
  const [refusal, setRefusal] = useState<SignOutRefusal | null>(null);
  const status = barStatus(session, now);
  const note = signOutNote(refusal, session.queue);
  // A refusal whose queue has emptied is over: an entry queued later does not
  // bring it back.
  useEffect(() => {
    if (refusal !== null && note === null) setRefusal(null);
  }, [refusal, note]);

  const signOut = async () => {
    setRefusal(null);
    // Offline, signing out locks the counter out until the line is back: ask
    // first. With work still owed the core refuses anyway, so nothing is asked.
    const owed = session.queue.pending + session.queue.failed;
    if (!session.online && owed === 0 && !(await ask(SIGN_OUT_OFFLINE_QUESTION))) return;
    try {
      await session.signOut();
    } catch (e) {
      setRefusal(signOutRefusal(e, session.queue));
    }
  };

  return (
    <header className="topbar">
      {update && info && (
        <button
          type="button"
          className="pill-button update"
          title={`Version ${update.version} is out. This is ${info.version}.`}
          onClick={() => void windows?.openDownload()}
        >
          {`Update to ${update.version} ↓`}
        </button>
      )}
      <div className="topbar-status" role="status" aria-live="polite">
        {status.connection && (
          <span className={`chip ${status.connection.tone}`} data-testid="connection" title={status.connection.text}>
            <span className="dot" aria-hidden="true" />
            {status.connection.text}
          </span>
        )}
        {/* An age that ticks and a row count that climbs are not news: not read out as they change. */}
        {status.lastSync !== null && (
          <span className="muted topbar-text" title={status.lastSync} aria-live="off">
            {status.lastSync}
          </span>
        )}
        {status.queue && <StatusChip chip={status.queue} testId="queue-pill" />}
        {status.activity !== null && (
          <span className="muted topbar-text" data-testid="sync-activity" aria-live="off">
            {status.activity}
          </span>
        )}
        {status.notRegistered && <StatusChip chip={status.notRegistered} testId="not-registered" />}
      </div>
      <button
        type="button"
        className="secondary"
        disabled={!session.online}
        title={session.online ? "Open the full web app in a separate window" : "Needs an internet connection"}
        onClick={() => void windows?.openFullKovo()}
      >
        Full Kovo ↗
      </button>
      {session.userName && (
        <span className="user" title={session.userName}>
          <span className="avatar" aria-hidden="true">
            {initials(session.userName)}
          </span>
          <span className="user-name">{session.userName}</span>
        </span>
      )}
      {note !== null && (
        <span className="chip bad topbar-refusal" role="alert" title={note}>
          {note}
        </span>
      )}
      <button type="button" className="secondary" onClick={() => void signOut()}>
        Sign out
      </button>
      {dialog}
    </header>
  );
}

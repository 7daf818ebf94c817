// The bar across the top: a newer release, the connection, the last sync, what
// is owed to the service, whether this machine may bill offline, the full web
// app, who is signed in, and signing out.
import { useEffect, useState } from "react";
import type { AppInfo } from "../bridge/gen";
import { ago } from "../format";
import { useSession } from "../session";
import { NOT_REGISTERED, SIGN_OUT_FAILED, initials, queuePill, syncActivity } from "./shell-model";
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

// Redraws every `ms` so that ages ("2 min ago") stay true.
function useNow(ms: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), ms);
    return () => window.clearInterval(timer);
  }, [ms]);
  return now;
}

export function TopBar({ info, windows }: { info: AppInfo | null; windows: Windows | null }) {
  const session = useSession();
  const update = useUpdateCheck(info);
  const now = useNow(30_000);
  const [refusal, setRefusal] = useState<string | null>(null);
  const pill = queuePill(session.queue);
  const activity = syncActivity(session);

  const signOut = async () => {
    setRefusal(null);
    try {
      await session.signOut();
    } catch (e) {
      setRefusal(e instanceof Error && e.message !== "" ? e.message : SIGN_OUT_FAILED);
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
      <span className={session.online ? "chip ok" : "chip warn"} data-testid="connection">
        <span className="dot" aria-hidden="true" />
        {session.online ? "Online" : "Working offline"}
      </span>
      <span className="muted">{`Last sync ${ago(session.lastSyncAt, now)}`}</span>
      <span className={`chip ${pill.tone}`} data-testid="queue-pill">
        {pill.text}
      </span>
      {activity !== null && (
        <span className="muted" data-testid="sync-activity">
          {activity}
        </span>
      )}
      {session.seriesCode === null && <span className="chip bad">{NOT_REGISTERED}</span>}
      <span className="spacer" />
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
        <span className="user">
          <span className="avatar" aria-hidden="true">
            {initials(session.userName)}
          </span>
          <span>{session.userName}</span>
        </span>
      )}
      <button type="button" className="secondary" onClick={() => void signOut()}>
        Sign out
      </button>
      {refusal !== null && (
        <span className="chip bad" role="alert" title={refusal}>
          {refusal}
        </span>
      )}
    </header>
  );
}

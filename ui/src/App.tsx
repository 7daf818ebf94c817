// A first screen over the bridge: the session record as it changes, what the
// till was started with, and a plain sign-in. The shell replaces it.
import { useEffect, useState, type FormEvent } from "react";
import type { BridgeClient } from "./bridge/client";
import type { AppInfo, Session } from "./bridge/gen";
import { useSession } from "./session/useSession";
import icon from "./assets/icon.png";

let bridgeOkLogged = false;

function useAppInfo(client: BridgeClient) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const started = performance.now();
    client.bridge.app
      .info()
      .then((i) => {
        if (!bridgeOkLogged) {
          bridgeOkLogged = true;
          console.log(`[kovo] bridge ok ${(performance.now() - started).toFixed(1)}`);
        }
        if (live) setInfo(i);
      })
      .catch((e: unknown) => live && setError(e instanceof Error ? e.message : String(e)));
    return () => {
      live = false;
    };
  }, [client]);
  return { info, error };
}

function Row({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <div className="row">
      <dt>{label}</dt>
      <dd data-testid={testId}>{value}</dd>
    </div>
  );
}

const yesNo = (v: boolean) => (v ? "yes" : "no");
const orDash = (v: string | null | undefined) => (v == null || v === "" ? "—" : v);

function SessionCard({ session }: { session: Session }) {
  return (
    <dl className="card" aria-label="Session">
      <Row label="Ready" value={yesNo(session.ready)} testId="ready" />
      {session.bootError && <Row label="Boot error" value={session.bootError} testId="boot-error" />}
      <Row label="Online" value={yesNo(session.online)} testId="online" />
      <Row label="Signed in" value={yesNo(session.signedIn)} testId="signed-in" />
      <Row label="User" value={orDash(session.userName)} testId="user" />
      <Row label="Company" value={orDash(session.companyName)} testId="company" />
      <Row label="Queue" value={`${session.queue.pending} pending, ${session.queue.failed} failed`} testId="queue" />
      <Row label="Syncing" value={yesNo(session.syncing)} testId="syncing" />
      <Row label="Last sync" value={orDash(session.lastSyncAt)} testId="last-sync" />
      {session.syncError && <Row label="Sync error" value={session.syncError} testId="sync-error" />}
    </dl>
  );
}

function SignIn({ client }: { client: BridgeClient }) {
  const [identifier, setIdentifier] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      // The signed-in state arrives as a session event, not from this reply.
      await client.bridge.session.signIn({ identifier, password });
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="card signin" onSubmit={submit}>
      <label>
        E-mail or phone
        <input name="identifier" autoComplete="username" value={identifier} onChange={(e) => setIdentifier(e.target.value)} />
      </label>
      <label>
        Password
        <input
          name="password"
          type="password"
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      <button type="submit" disabled={busy || identifier.trim() === "" || password === ""}>
        {busy ? "Signing in…" : "Sign in"}
      </button>
      {error && (
        <p className="banner bad" role="alert">
          {error}
        </p>
      )}
    </form>
  );
}

function SignOut({ client }: { client: BridgeClient }) {
  const [error, setError] = useState<string | null>(null);
  const signOut = () => {
    setError(null);
    client.bridge.session.signOut().catch((e: unknown) => setError(e instanceof Error ? e.message : String(e)));
  };
  return (
    <div className="actions">
      <button type="button" onClick={signOut}>
        Sign out
      </button>
      {error && (
        <p className="banner warn" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function App({ client }: { client: BridgeClient }) {
  const { session, error: sessionError } = useSession(client);
  const { info, error: infoError } = useAppInfo(client);
  return (
    <main className="app">
      <header className="lockup">
        <img src={icon} alt="" width={40} height={40} />
        <div>
          <h1>Kovo</h1>
          <p>by Quellor · works offline</p>
        </div>
      </header>
      {(sessionError || infoError) && (
        <p className="banner bad" role="alert">
          {sessionError ?? infoError}
        </p>
      )}
      {session ? <SessionCard session={session} /> : !sessionError && <p className="muted">Opening the local database…</p>}
      {session?.ready && !session.bootError && (session.signedIn ? <SignOut client={client} /> : <SignIn client={client} />)}
      {info && (
        <dl className="card" aria-label="This till">
          <Row label="Version" value={info.version} testId="version" />
          <Row label="Mode" value={info.mode} testId="mode" />
          <Row label="Data folder" value={info.dataDir} testId="data-dir" />
        </dl>
      )}
    </main>
  );
}

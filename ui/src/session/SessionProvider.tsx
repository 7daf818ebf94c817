// The one holder of the session for the whole document: the record as the
// core pushes it, the session's operations, the bridge, and what the till was
// started with (app.info). Every screen reaches them through the hooks below.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import type { BridgeClient } from "../bridge/client";
import type { AppInfo, SaveOp, SaveResult, Session } from "../bridge/gen";
import { followSession } from "./useSession";

// The record before the core has answered: nothing is known yet.
export const SESSION_AT_START: Session = {
  ready: false,
  bootError: null,
  online: false,
  signedIn: false,
  userName: null,
  userRole: null,
  companyName: null,
  companyStateCode: null,
  deviceId: null,
  seriesCode: null,
  lastSyncAt: null,
  queue: { pending: 0, failed: 0, oldest: null },
  syncing: false,
  pushing: false,
  nextRetryAt: null,
  syncProgress: null,
  syncError: null,
};

// What a screen reads and calls. The record's fields are current: a change of
// any of them redraws every screen that reads the session.
export interface SessionApi extends Session {
  signIn(identifier: string, password: string): Promise<void>;
  signOut(): Promise<void>;
  sync(): Promise<void>;
  save(op: SaveOp, payload: Record<string, unknown>): Promise<SaveResult>;
  retryQueue(): Promise<number>;
  refreshQueue(): Promise<void>;
}

export interface TillState {
  readonly client: BridgeClient;
  readonly session: SessionApi;
  // Why the first read of the session failed, when it did (the bridge is broken).
  readonly sessionError: string | null;
  // The host's identity and settings; null until app.info has answered.
  readonly info: AppInfo | null;
  readonly infoError: string | null;
}

const TillContext = createContext<TillState | null>(null);

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Logged once per page load: a native-window test reads it.
let bridgeOkLogged = false;

export function SessionProvider({ client, children }: { client: BridgeClient; children: ReactNode }) {
  const [record, setRecord] = useState<Session>(SESSION_AT_START);
  const [sessionError, setSessionError] = useState<string | null>(null);
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [infoError, setInfoError] = useState<string | null>(null);

  useEffect(
    () =>
      followSession(
        client,
        (s) => {
          // Tests and the native smoke run read every record from the console.
          console.log(`[kovo] session ${JSON.stringify(s)}`);
          setSessionError(null);
          setRecord(s);
        },
        (e) => setSessionError(messageOf(e)),
      ),
    [client],
  );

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
      .catch((e: unknown) => {
        if (live) setInfoError(messageOf(e));
      });
    return () => {
      live = false;
    };
  }, [client]);

  const operations = useMemo(() => {
    const s = client.bridge.session;
    return {
      signIn: async (identifier: string, password: string) => void (await s.signIn({ identifier, password })),
      signOut: async () => void (await s.signOut()),
      sync: async () => void (await s.sync()),
      save: (op: SaveOp, payload: Record<string, unknown>) => s.save({ op, payload }),
      retryQueue: () => s.retryQueue(),
      refreshQueue: async () => void (await s.refreshQueue()),
    };
  }, [client]);

  const value = useMemo<TillState>(
    () => ({ client, session: { ...record, ...operations }, sessionError, info, infoError }),
    [client, record, operations, sessionError, info, infoError],
  );
  return <TillContext.Provider value={value}>{children}</TillContext.Provider>;
}

function useTillContext(): TillState {
  const till = useContext(TillContext);
  if (till === null) throw new Error("useSession outside SessionProvider");
  return till;
}

// The session record and its operations.
export function useSession(): SessionApi {
  return useTillContext().session;
}

// The bridge, for the core's other methods.
export function useBridge(): BridgeClient {
  return useTillContext().client;
}

// Everything the holder knows, for the shell.
export function useTill(): TillState {
  return useTillContext();
}

// A till for component tests: a bridge client whose methods answer from
// handlers the test gives, a session record the test can push as the core
// would, and the page drawn inside the session holder.
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";
import { BridgeError, type BridgeClient } from "../bridge/client";
import { makeClient, type AppInfo, type Call, type MethodName, type Session } from "../bridge/gen";
import { LoaderProvider, createLoaderClient } from "../data";
import { SESSION_AT_START, SessionProvider } from "../session";

export const INFO: AppInfo = {
  version: "1.5.9",
  serviceOrigin: "https://kovo.example",
  checkoutOrigin: "https://pay.example",
  dataDir: "/home/till/.local/share/in.kovo.desktop",
  dbPath: "/home/till/.local/share/in.kovo.desktop/kovo.db",
  mode: "window",
};

export const SIGNED_IN: Session = {
  ...SESSION_AT_START,
  ready: true,
  online: true,
  signedIn: true,
  userName: "Asha Rao",
  userRole: "OWNER",
  companyName: "Shree Ganesh Mobiles & General Stores",
  companyStateCode: "27",
  deviceId: "dev-1",
  seriesCode: "A1",
  lastSyncAt: null,
};

type Handler = (params: never) => unknown;
export type Handlers = Partial<Record<MethodName, Handler>>;

export interface FakeTill {
  readonly client: BridgeClient;
  readonly calls: { method: MethodName; params: unknown }[];
  // The core pushes a new record: every screen reading it redraws.
  push(change: Partial<Session>): void;
  callsOf(method: MethodName): unknown[];
}

export function fakeTill(session: Session, handlers: Handlers = {}, info: AppInfo = INFO): FakeTill {
  let current = session;
  const listeners = new Set<(s: Session) => void>();
  const calls: FakeTill["calls"] = [];
  const all: Handlers = { "session.get": () => current, "app.info": () => info, ...handlers };
  const call = ((method: MethodName, params: unknown) => {
    calls.push({ method, params });
    const handler = all[method] as ((p: unknown) => unknown) | undefined;
    if (!handler) return Promise.reject(new BridgeError("Error", `no fake for ${method}`));
    try {
      return Promise.resolve(handler(params));
    } catch (e) {
      return Promise.reject(e);
    }
  }) as Call;
  const client: BridgeClient = {
    mode: "serve",
    call,
    bridge: makeClient(call),
    on: ((event: string, listener: (s: Session) => void) => {
      if (event !== "session") return () => {};
      listeners.add(listener);
      return () => void listeners.delete(listener);
    }) as BridgeClient["on"],
    eventsReady: Promise.resolve(),
    onReconnect: () => () => {},
    openWindowByLabel: async () => {},
  };
  return {
    client,
    calls,
    push(change) {
      current = { ...current, ...change };
      for (const listener of [...listeners]) listener(current);
    },
    callsOf: (method) => calls.filter((c) => c.method === method).map((c) => c.params),
  };
}

// Draws `page` inside the session holder; `show` draws another page in its place.
export function renderTill(till: FakeTill, page: ReactNode) {
  const client = createLoaderClient();
  const wrap = (content: ReactNode) => (
    <SessionProvider client={till.client}>
      <LoaderProvider client={client}>{content}</LoaderProvider>
    </SessionProvider>
  );
  const view = render(wrap(page));
  return { ...view, show: (next: ReactNode) => view.rerender(wrap(next)) };
}

// The test DOM loads no framed page and prints a stack trace for each frame
// straight to the process's stderr; those lines (only) are dropped.
export function muteFrameLoading() {
  // Reached through globalThis: this file is also type-checked with the page's (browser-only) types.
  const stderr = (globalThis as unknown as { process: { stderr: { write: (chunk: unknown, ...rest: unknown[]) => boolean } } }).process.stderr;
  const write = stderr.write.bind(stderr);
  vi.spyOn(stderr, "write").mockImplementation((chunk: unknown, ...rest: unknown[]) =>
    String(chunk).includes("Iframe page loading is disabled") ? true : write(chunk, ...rest),
  );
}

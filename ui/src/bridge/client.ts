// The bridge transport: how a call reaches the till's core and how its
// pushed events come back. Inside the till's own window the host gave this
// page a per-run secret and a message handler; in a browser (serve mode) the
// page speaks HTTP to the loopback server with the key from its address.

import {
  makeClient,
  type Call,
  type Client,
  type EventName,
  type Events,
  type MethodName,
  type ParamsOf,
  type ResultOf,
} from "./gen";

export type BridgeErrorKind = "OfflineError" | "ApiError" | "LocalDbError" | "ValidationError" | "Error";
const KINDS: ReadonlySet<string> = new Set<BridgeErrorKind>([
  "OfflineError",
  "ApiError",
  "LocalDbError",
  "ValidationError",
  "Error",
]);

// A failed call as the core words it: not delivered (OfflineError), refused
// by the service (ApiError, with its status), the local database, input a
// form must mark (ValidationError, with the field), or anything else.
export class BridgeError extends Error {
  readonly kind: BridgeErrorKind;
  readonly status?: number;
  readonly field?: string;

  constructor(kind: BridgeErrorKind, message: string, status?: number, field?: string) {
    super(message);
    this.name = "BridgeError";
    this.kind = kind;
    if (status !== undefined) this.status = status;
    if (field !== undefined) this.field = field;
  }

  // The `error` member of a reply; anything unexpected becomes a plain Error.
  static fromWire(error: unknown): BridgeError {
    const e = (error !== null && typeof error === "object" ? error : {}) as Record<string, unknown>;
    const kind = typeof e.kind === "string" && KINDS.has(e.kind) ? (e.kind as BridgeErrorKind) : "Error";
    const message = typeof e.message === "string" && e.message !== "" ? e.message : "Something went wrong.";
    const status = typeof e.status === "number" ? e.status : undefined;
    const field = typeof e.field === "string" && e.field !== "" ? e.field : undefined;
    return new BridgeError(kind, message, status, field);
  }
}

export type BridgeMode = "native" | "serve";
type Listener<E extends EventName> = (data: Events[E]) => void;

export interface WindowSpec {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
  resizable?: boolean;
  centred?: boolean;
}

export interface BridgeClient {
  readonly mode: BridgeMode;
  readonly call: Call;
  readonly bridge: Client;
  // Listeners hear every later event of that name; the result unsubscribes.
  on<E extends EventName>(event: E, listener: Listener<E>): () => void;
  // Settles once events can no longer be missed: the event stream is open
  // (serve mode; or after a short wait when the server is slow to say so).
  readonly eventsReady: Promise<void>;
  // Called when the event stream comes back after a break: events pushed
  // meanwhile are lost, so state held from them must be read again.
  onReconnect(listener: () => void): () => void;
  // Opens (or reuses) a window by label. A failure goes to the console only.
  openWindowByLabel(spec: WindowSpec, failureMessage?: string): Promise<void>;
}

interface NativeHandle {
  postMessage(text: string): void;
}

declare global {
  interface Window {
    __kovoBridge?: { secret?: string };
    __kovoReceive?: (message: unknown) => void;
    webkit?: { messageHandlers?: { kovo?: NativeHandle } };
  }
}

// Where the serve-mode key is kept across reloads of this tab.
export const KEY_STORAGE = "kovo.bridgeKey";
const EVENTS_OPEN_WAIT_MS = 2000;

type Pending = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

// A prefix no earlier load of this page shares: a reply to a call made before
// a reload must never settle a call of this load.
function loadPrefix(win: Window): string {
  const bytes = new Uint8Array(8);
  (win.crypto ?? globalThis.crypto).getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

function asObject(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

function parseMessage(message: unknown): Record<string, unknown> | null {
  if (typeof message !== "string") return asObject(message);
  try {
    return asObject(JSON.parse(message));
  } catch {
    return null;
  }
}

function storeKey(win: Window, key: string) {
  try {
    win.sessionStorage.setItem(KEY_STORAGE, key);
  } catch {
    // storage refused: this load still works, a reload will not
  }
}

function storedKey(win: Window): string | null {
  try {
    return win.sessionStorage.getItem(KEY_STORAGE);
  } catch {
    return null;
  }
}

// The serve-mode key: taken from `#key=K` (an address a person pasted), or
// traded once for `#code=C` (the address the till handed to the browser:
// other users can read a program's arguments, so it carries no key). Either
// is then removed from the address bar and the key kept in this tab's
// storage, so a reload still works; with neither, the stored key.
async function takeServeKey(win: BridgeWindow): Promise<string | null> {
  const hash = win.location.hash.replace(/^#/, "");
  const fields = hash ? new URLSearchParams(hash) : null;
  const fromHash = fields?.get("key");
  const code = fields?.get("code");
  if (fromHash || code) win.history.replaceState(win.history.state, "", win.location.pathname + win.location.search);
  if (fromHash) {
    storeKey(win, fromHash);
    return fromHash;
  }
  if (code) {
    try {
      const response = await win.fetch("/exchange", { method: "POST", body: code });
      const answer = asObject(await response.json().catch(() => null));
      if (response.ok && typeof answer?.key === "string" && answer.key !== "") {
        storeKey(win, answer.key);
        return answer.key;
      }
    } catch {
      // the till is gone, or the code was used: the stored key, if any
    }
  }
  return storedKey(win);
}

// The page's globals the transport uses; tests hand in their own.
export type BridgeWindow = Window & typeof globalThis;

export function createBridgeClient(win: BridgeWindow = window): BridgeClient {
  const listeners = new Map<string, Set<(data: unknown) => void>>();
  const dispatch = (message: Record<string, unknown>) => {
    if (typeof message.event !== "string") return;
    for (const listener of [...(listeners.get(message.event) ?? [])]) {
      try {
        listener(message.data);
      } catch (e) {
        console.error("[kovo] event listener failed", e);
      }
    }
  };
  const on = <E extends EventName>(event: E, listener: Listener<E>) => {
    const set = listeners.get(event) ?? new Set();
    listeners.set(event, set);
    const l = listener as (data: unknown) => void;
    set.add(l);
    return () => void set.delete(l);
  };

  const reconnectListeners = new Set<() => void>();
  const onReconnect = (listener: () => void) => {
    reconnectListeners.add(listener);
    return () => void reconnectListeners.delete(listener);
  };

  const prefix = loadPrefix(win);
  let counter = 0;
  const nextId = () => `${prefix}-${++counter}`;
  const replyValue = (reply: Record<string, unknown>): unknown => {
    if ("error" in reply && reply.error != null) throw BridgeError.fromWire(reply.error);
    if (!("result" in reply)) throw new BridgeError("Error", "The till sent a reply without a result.");
    return reply.result;
  };

  const secret = win.__kovoBridge?.secret;
  const handle = win.webkit?.messageHandlers?.kovo;
  let mode: BridgeMode;
  let send: (method: string, params: unknown) => Promise<unknown>;
  let eventsReady: Promise<void>;

  if (typeof secret === "string" && secret !== "" && handle && typeof handle.postMessage === "function") {
    mode = "native";
    const pending = new Map<string, Pending>();
    win.__kovoReceive = (raw: unknown) => {
      const message = parseMessage(raw);
      if (!message) return;
      if ("event" in message) return dispatch(message);
      // Replies for ids this load never sent (an earlier load's) are dropped.
      const waiter = typeof message.id === "string" ? pending.get(message.id) : undefined;
      if (!waiter) return;
      pending.delete(message.id as string);
      try {
        waiter.resolve(replyValue(message));
      } catch (e) {
        waiter.reject(e);
      }
    };
    send = (method, params) =>
      new Promise((resolve, reject) => {
        const id = nextId();
        pending.set(id, { resolve, reject });
        try {
          handle.postMessage(JSON.stringify({ secret, id, method, params }));
        } catch (e) {
          pending.delete(id);
          reject(new BridgeError("Error", `Could not reach the till: ${String(e)}`));
        }
      });
    // The host delivers events to this page from the moment it loads.
    eventsReady = Promise.resolve();
  } else {
    mode = "serve";
    const keyReady = takeServeKey(win);
    send = async (method, params) => {
      const key = await keyReady;
      if (!key) throw new BridgeError("Error", "This page was opened without the till's key.");
      const id = nextId();
      let response: Response;
      try {
        response = await win.fetch("/bridge", {
          method: "POST",
          headers: { "X-Kovo-Key": key, "Content-Type": "application/json" },
          body: JSON.stringify({ id, method, params }),
        });
      } catch (e) {
        throw new BridgeError("Error", `Could not reach the till: ${e instanceof Error ? e.message : String(e)}`);
      }
      const reply = parseMessage(await response.text().catch(() => ""));
      if (!reply || (!("result" in reply) && !("error" in reply)))
        throw new BridgeError("Error", `The till answered ${response.status} without a reply.`, response.status);
      return replyValue(reply);
    };
    eventsReady = keyReady.then(
      (key) =>
        new Promise<void>((resolve) => {
          if (!key || typeof win.EventSource !== "function") return resolve();
          const source = new win.EventSource(`/events?key=${encodeURIComponent(key)}`);
          source.onmessage = (e: MessageEvent) => {
            resolve();
            const message = parseMessage(e.data);
            if (message) dispatch(message);
          };
          let opened = false;
          source.onopen = () => {
            resolve();
            if (opened) for (const listener of [...reconnectListeners]) listener();
            opened = true;
          };
          win.setTimeout(resolve, EVENTS_OPEN_WAIT_MS);
        }),
    );
  }

  const call = ((method: MethodName, params: ParamsOf<MethodName>) =>
    send(method, params ?? {})) as Call;

  const bridge = makeClient(call);

  const openWindowByLabel = async (spec: WindowSpec, failureMessage?: string) => {
    const message = failureMessage ?? `Could not open the ${spec.label} window`;
    if (mode === "serve") {
      const opened = win.open(spec.url, spec.label);
      if (!opened) console.error(message);
      // The page in that window is someone else's: it gets no handle on this one.
      else opened.opener = null;
      return;
    }
    try {
      await bridge.window.open(spec);
    } catch (e) {
      console.error(message, e instanceof Error ? e.message : e);
    }
  };

  return { mode, call, bridge, on, eventsReady, onReconnect, openWindowByLabel };
}

// Re-exported so screens import one module.
export type { MethodName, ParamsOf, ResultOf };

let shared: BridgeClient | null = null;
// The page's one client, made on first use.
export function getBridgeClient(): BridgeClient {
  shared ??= createBridgeClient(window);
  return shared;
}

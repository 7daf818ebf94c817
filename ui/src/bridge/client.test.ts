import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError, KEY_STORAGE, createBridgeClient, type BridgeClient, type BridgeWindow } from "./client";
import type { Session } from "./gen";
import { followSession } from "../session/useSession";

// --- Fakes -------------------------------------------------------------------

class FakeEventSource {
  static last: FakeEventSource | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onopen: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeEventSource.last = this;
  }
  push(data: string) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

type FetchReply = { status?: number; body: string } | Error;

// A window for the serve transport: the real address bar and storage of the
// test DOM, with fetch, EventSource and window.open replaced.
function serveWindow(url: string, replies: FetchReply[] = []) {
  (window as unknown as { happyDOM: { setURL(u: string): void } }).happyDOM.setURL(url);
  const requests: { url: string; init: RequestInit }[] = [];
  const fetch = vi.fn(async (input: string, init: RequestInit) => {
    requests.push({ url: input, init });
    const reply = replies.shift() ?? new Error("no reply queued");
    if (reply instanceof Error) throw reply;
    return new Response(reply.body, { status: reply.status ?? 200 });
  });
  const win = {
    location: window.location,
    history: window.history,
    sessionStorage: window.sessionStorage,
    setTimeout: window.setTimeout.bind(window),
    fetch,
    EventSource: FakeEventSource,
    open: vi.fn(),
  } as unknown as BridgeWindow;
  return { win, requests };
}

// A window for the native transport: the host's injected secret and message handler.
function nativeWindow(secret = "s3cr3t") {
  const posted: string[] = [];
  const win = {
    __kovoBridge: { secret },
    webkit: { messageHandlers: { kovo: { postMessage: (text: string) => posted.push(text) } } },
    setTimeout: window.setTimeout.bind(window),
  } as unknown as BridgeWindow;
  const receive = (message: unknown) => win.__kovoReceive!(message);
  const lastRequest = () => JSON.parse(posted[posted.length - 1]!) as { secret: string; id: string; method: string; params: unknown };
  return { win, posted, receive, lastRequest };
}

const SESSION: Session = {
  ready: true,
  bootError: null,
  online: true,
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

beforeEach(() => {
  window.sessionStorage.clear();
  FakeEventSource.last = null;
});
afterEach(() => vi.useRealTimers());

// --- Serve mode ----------------------------------------------------------------

describe("serve transport", () => {
  it("posts the request with the key from the address, then forgets the address's key but not the tab's", async () => {
    const { win, requests } = serveWindow("http://127.0.0.1:4321/?x=1#key=k%2B1", [
      { body: JSON.stringify({ id: 1, result: { version: "1.5.9" } }) },
    ]);
    const client = createBridgeClient(win);
    expect(client.mode).toBe("serve");
    expect(window.location.href).toBe("http://127.0.0.1:4321/?x=1");

    await expect(client.bridge.queries.searchProducts({ query: "soap", limit: 5 })).resolves.toEqual({
      version: "1.5.9",
    });
    expect(requests).toHaveLength(1);
    const { url, init } = requests[0]!;
    expect(url).toBe("/bridge");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "X-Kovo-Key": "k+1", "Content-Type": "application/json" });
    expect(JSON.parse(init.body as string)).toEqual({
      id: expect.stringMatching(/^[0-9a-f]{16}-1$/),
      method: "queries.searchProducts",
      params: { query: "soap", limit: 5 },
    });
    expect(FakeEventSource.last?.url).toBe("/events?key=k%2B1");

    // A reload has no key in the address; the tab's copy carries on.
    const reloaded = serveWindow("http://127.0.0.1:4321/", [{ body: JSON.stringify({ id: 1, result: null }) }]);
    await createBridgeClient(reloaded.win).bridge.session.sync();
    expect((reloaded.requests[0]!.init.headers as Record<string, string>)["X-Kovo-Key"]).toBe("k+1");
    expect(window.sessionStorage.getItem(KEY_STORAGE)).toBe("k+1");
  });

  it("trades a one-time code from the address for the key, once, before its first call", async () => {
    const { win, requests } = serveWindow("http://127.0.0.1:4321/#code=c0de", [
      { body: JSON.stringify({ key: "k-traded" }) },
      { body: JSON.stringify({ id: 1, result: null }) },
    ]);
    const client = createBridgeClient(win);
    expect(window.location.href).toBe("http://127.0.0.1:4321/");
    await client.bridge.session.sync();
    expect(requests.map((r) => [r.url, r.init.body])).toEqual([
      ["/exchange", "c0de"],
      ["/bridge", expect.stringContaining('"session.sync"')],
    ]);
    expect((requests[1]!.init.headers as Record<string, string>)["X-Kovo-Key"]).toBe("k-traded");
    expect(window.sessionStorage.getItem(KEY_STORAGE)).toBe("k-traded");
    await vi.waitFor(() => expect(FakeEventSource.last?.url).toBe("/events?key=k-traded"));

    // A code already used is refused: without a stored key the page says it has none.
    window.sessionStorage.clear();
    const used = serveWindow("http://127.0.0.1:4321/#code=c0de", [
      { status: 403, body: JSON.stringify({ error: "This address has been used or is too old." }) },
    ]);
    await expect(createBridgeClient(used.win).bridge.app.info()).rejects.toMatchObject({
      message: "This page was opened without the till's key.",
    });
  });

  it("refuses to call without a key and says so", async () => {
    const { win, requests } = serveWindow("http://127.0.0.1:4321/");
    await expect(createBridgeClient(win).bridge.app.info()).rejects.toMatchObject({ kind: "Error" });
    expect(requests).toHaveLength(0);
  });

  it.each<[string, FetchReply, Partial<BridgeError>]>([
    ["a refusal that is not a reply", { status: 403, body: "Forbidden" }, { kind: "Error", status: 403 }],
    ["an empty answer", { status: 500, body: "" }, { kind: "Error", status: 500 }],
    ["a reply with neither result nor error", { body: JSON.stringify({ id: 1 }) }, { kind: "Error" }],
    ["the till gone away", new TypeError("Failed to fetch"), { kind: "Error" }],
  ])("turns %s into a BridgeError", async (_, reply, expected) => {
    const { win } = serveWindow("http://127.0.0.1:4321/#key=k", [reply]);
    const failure = await createBridgeClient(win).bridge.app.info().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BridgeError);
    expect(failure).toMatchObject(expected);
  });

  it("hands every streamed event to its listeners until they unsubscribe", async () => {
    const { win } = serveWindow("http://127.0.0.1:4321/#key=k");
    const client = createBridgeClient(win);
    const heard: Session[] = [];
    const stop = client.on("session", (s) => heard.push(s));
    await vi.waitFor(() => expect(FakeEventSource.last).not.toBeNull());
    const source = FakeEventSource.last!;
    source.onopen?.();
    await client.eventsReady;

    source.push(JSON.stringify({ event: "session", data: SESSION }));
    source.push("not json");
    source.push(JSON.stringify({ event: "other", data: 1 }));
    stop();
    source.push(JSON.stringify({ event: "session", data: { ...SESSION, signedIn: true } }));
    expect(heard).toEqual([SESSION]);
  });
});

// --- The error a reply carries, the same through either transport ---------------

describe.each([
  [
    "serve",
    async (reply: object) => {
      const { win } = serveWindow("http://127.0.0.1:4321/#key=k", [{ body: JSON.stringify({ id: 1, ...reply }) }]);
      return createBridgeClient(win).bridge.session.signIn({ identifier: "a@b.c", password: "pw" });
    },
  ],
  [
    "native",
    async (reply: object) => {
      const { win, receive, lastRequest } = nativeWindow();
      const pending = createBridgeClient(win).bridge.session.signIn({ identifier: "a@b.c", password: "pw" });
      receive({ id: lastRequest().id, ...reply });
      return pending;
    },
  ],
])("%s replies", (_, callWith) => {
  it.each<[string, object, Partial<BridgeError>]>([
    [
      "an ApiError keeps the service's words and status",
      { error: { kind: "ApiError", message: "Invalid credentials", status: 401 } },
      { kind: "ApiError", message: "Invalid credentials", status: 401 },
    ],
    [
      "an OfflineError has no status",
      { error: { kind: "OfflineError", message: "No connection." } },
      { kind: "OfflineError", message: "No connection.", status: undefined },
    ],
    [
      "a LocalDbError",
      { error: { kind: "LocalDbError", message: "disk I/O error" } },
      { kind: "LocalDbError", message: "disk I/O error" },
    ],
    [
      "a ValidationError names the field a form marks",
      { error: { kind: "ValidationError", message: "Enter the customer name.", field: "customerName" } },
      { kind: "ValidationError", message: "Enter the customer name.", field: "customerName" },
    ],
    ["an unknown kind is a plain Error", { error: { kind: "Panic", message: "boom" } }, { kind: "Error", message: "boom" }],
    ["an error that is not an object", { error: "boom" }, { kind: "Error" }],
  ])("%s", async (_, reply, expected) => {
    const failure = await callWith(reply).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BridgeError);
    expect(failure).toMatchObject(expected);
  });

  it("a result of null is a success", async () => {
    await expect(callWith({ result: null })).resolves.toBeNull();
  });
});

// --- Native mode ---------------------------------------------------------------

describe("native transport", () => {
  it("sends the secret with each request and matches replies to requests by id", async () => {
    const { win, posted, receive } = nativeWindow("per-run-secret");
    const client = createBridgeClient(win);
    expect(client.mode).toBe("native");

    const first = client.bridge.numbering.next({ seriesCode: "A" });
    const second = client.bridge.app.info();
    const [a, b] = posted.map((text) => JSON.parse(text) as Record<string, unknown>);
    expect(a).toMatchObject({ secret: "per-run-secret", method: "numbering.next", params: { seriesCode: "A" } });
    expect(b).toMatchObject({ secret: "per-run-secret", method: "app.info", params: {} });
    expect(a!.id).not.toBe(b!.id);

    // Out of order, one as text, and one for nobody.
    receive({ id: "nobody-1", result: "stray" });
    receive(JSON.stringify({ id: b!.id, result: { mode: "window" } }));
    receive({ id: a!.id, result: "INV-2025-A-7" });
    await expect(first).resolves.toBe("INV-2025-A-7");
    await expect(second).resolves.toEqual({ mode: "window" });
  });

  it("never lets a late reply to the previous load settle a call of this one", async () => {
    // The page before a reload asked for the session; its reply arrives after the reload.
    const before = nativeWindow();
    void createBridgeClient(before.win).bridge.session.get();
    const late = before.lastRequest();

    const after = nativeWindow();
    const client = createBridgeClient(after.win);
    const preview = client.bridge.numbering.preview();
    const mine = after.lastRequest();
    expect(mine.id).not.toBe(late.id);
    expect(mine.id.split("-")[0]).not.toBe(late.id.split("-")[0]);

    after.receive({ id: late.id, result: { ...SESSION, signedIn: true } });
    after.receive({ id: 1, result: "a number id from an older page" });
    after.receive({ id: mine.id, result: "INV-2026-A-0001" });
    await expect(preview).resolves.toBe("INV-2026-A-0001");
  });

  it("delivers pushed events, whether evaluated as an object or passed as text", () => {
    const { win, receive } = nativeWindow();
    const client = createBridgeClient(win);
    const heard: boolean[] = [];
    client.on("session", (s) => heard.push(s.signedIn));
    receive({ event: "session", data: SESSION });
    receive(JSON.stringify({ event: "session", data: { ...SESSION, signedIn: true } }));
    expect(heard).toEqual([false, true]);
  });

  it.each([
    ["no secret", { webkit: { messageHandlers: { kovo: { postMessage() {} } } } }],
    ["an empty secret", { __kovoBridge: { secret: "" }, webkit: { messageHandlers: { kovo: { postMessage() {} } } } }],
    ["no message handler", { __kovoBridge: { secret: "s" } }],
  ])("is not used with %s", (_, globals) => {
    const { win } = serveWindow("http://127.0.0.1:4321/#key=k");
    Object.assign(win, globals);
    expect(createBridgeClient(win).mode).toBe("serve");
  });
});

// --- Windows by label --------------------------------------------------------------

describe("openWindowByLabel", () => {
  const spec = { label: "full", url: "https://kovo.example/dashboard", title: "Kovo", width: 1440, height: 900 };

  it("in a browser opens a named window cut off from this page, and reports a blocked one on the console", async () => {
    const { win } = serveWindow("http://127.0.0.1:4321/#key=k");
    const opened = { opener: win as unknown };
    vi.mocked(win.open).mockReturnValueOnce(opened as Window).mockReturnValueOnce(null);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const client = createBridgeClient(win);

    await client.openWindowByLabel(spec);
    expect(win.open).toHaveBeenLastCalledWith(spec.url, "full");
    expect(opened.opener).toBeNull();
    expect(errors).not.toHaveBeenCalled();

    await client.openWindowByLabel(spec, "Could not open the full app window");
    expect(errors).toHaveBeenCalledWith("Could not open the full app window");
  });

  it("in the till asks the host, and a refusal goes to the console only", async () => {
    const { win, receive, lastRequest } = nativeWindow();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const client = createBridgeClient(win);

    const done = client.openWindowByLabel(spec, "Could not open the full app window");
    expect(lastRequest()).toMatchObject({ method: "window.open", params: spec });
    receive({ id: lastRequest().id, error: { kind: "Error", message: "no display" } });
    await expect(done).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledWith("Could not open the full app window", "no display");
  });
});

// --- Following the session -----------------------------------------------------------

describe("followSession", () => {
  function nativeClient(): { client: BridgeClient; receive: (m: unknown) => void; lastRequest: () => { id: string; method: string } } {
    const { win, receive, lastRequest } = nativeWindow();
    return { client: createBridgeClient(win), receive, lastRequest };
  }

  it("prefers an event heard while the first read was in flight over the read's older answer", async () => {
    const { client, receive, lastRequest } = nativeClient();
    const seen: boolean[] = [];
    followSession(client, (s) => seen.push(s.signedIn), () => {});
    await vi.waitFor(() => expect(lastRequest().method).toBe("session.get"));
    const readId = lastRequest().id;

    receive({ event: "session", data: { ...SESSION, signedIn: true } });
    receive({ id: readId, result: { ...SESSION, signedIn: false } });
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([true]);
  });

  it("uses the read when nothing changed, and stops listening when stopped", async () => {
    const { client, receive, lastRequest } = nativeClient();
    const seen: boolean[] = [];
    const stop = followSession(client, (s) => seen.push(s.ready), () => {});
    await vi.waitFor(() => expect(lastRequest().method).toBe("session.get"));
    receive({ id: lastRequest().id, result: SESSION });
    await vi.waitFor(() => expect(seen).toEqual([true]));
    stop();
    receive({ event: "session", data: { ...SESSION, ready: false } });
    expect(seen).toEqual([true]);
  });

  it("reads the record again when the event stream comes back after a break", async () => {
    const signedIn = { ...SESSION, signedIn: true };
    const { win, requests } = serveWindow("http://127.0.0.1:4321/#key=k", [
      { body: JSON.stringify({ id: 1, result: SESSION }) },
      { body: JSON.stringify({ id: 2, result: signedIn }) },
    ]);
    const client = createBridgeClient(win);
    const seen: boolean[] = [];
    followSession(client, (s) => seen.push(s.signedIn), () => {});
    await vi.waitFor(() => expect(FakeEventSource.last).not.toBeNull());
    const source = FakeEventSource.last!;
    source.onopen?.();
    await vi.waitFor(() => expect(seen).toEqual([false]));

    source.onopen?.(); // reconnected: whatever was pushed meanwhile is gone
    await vi.waitFor(() => expect(seen).toEqual([false, true]));
    expect(requests.map((r) => JSON.parse(r.init.body as string).method)).toEqual(["session.get", "session.get"]);
  });
});

import { act, cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppInfo } from "../bridge/gen";
import { INFO, SIGNED_IN, fakeTill, muteFrameLoading, renderTill, type FakeTill } from "../testing/fake-till";
import { OPEN_WINDOW_OK, checkoutUrlOf } from "./checkout-request";
import { checkForUpdate, isNewer } from "./update-check";
import { FRAME_ALLOW, OFFLINE_HEADING, OFFLINE_TEXT, WebFrame } from "./WebFrame";
import { WindowsProvider, browserWindows, bridgeWindows, makeWindows, type Windows } from "./windows";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(cleanup);

// A promise the test settles by hand, to order late answers.
function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("WebFrame", () => {
  function drawFrame(till: FakeTill, path: string, windows: Windows | null = null) {
    const page = (p: string) => (
      <WindowsProvider value={windows}>
        <WebFrame path={p} />
      </WindowsProvider>
    );
    const view = renderTill(till, page(path));
    return (next: string) => view.show(page(next));
  }

  beforeEach(muteFrameLoading);

  it("frames the address the core builds, replaces the frame for a new path, and drops a late answer", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<string>>>();
    const till = fakeTill(SIGNED_IN, {
      "web.frameAddress": ({ path }: { path: string }) => {
        const d = deferred<string>();
        answers.set(path, d);
        return d.promise;
      },
    });
    const show = drawFrame(till, "/reports/gst/gstr1");
    expect(await screen.findByText("Opening…")).toBeTruthy();
    await act(async () => answers.get("/reports/gst/gstr1")!.resolve("https://kovo.example/native?next=%2Freports%2Fgst%2Fgstr1#nt=t"));
    const first = (await screen.findByTitle("/reports/gst/gstr1")) as HTMLIFrameElement;
    expect(first.tagName).toBe("IFRAME");
    expect(first.getAttribute("src")).toBe("https://kovo.example/native?next=%2Freports%2Fgst%2Fgstr1#nt=t");
    expect(first.getAttribute("allow")).toBe(FRAME_ALLOW);

    show("/setup?section=settings");
    await act(async () => {});
    show("/chat");
    await act(async () => {});
    expect(till.callsOf("web.frameAddress")).toEqual([{ path: "/reports/gst/gstr1" }, { path: "/setup?section=settings" }, { path: "/chat" }]);
    await act(async () => answers.get("/chat")!.resolve("https://kovo.example/native?next=%2Fchat"));
    // The answer for the path left behind arrives last and changes nothing.
    await act(async () => answers.get("/setup?section=settings")!.resolve("https://kovo.example/native?next=%2Fsetup"));
    await waitFor(() => expect(document.querySelector("iframe")?.getAttribute("src")).toBe("https://kovo.example/native?next=%2Fchat"));
    const frames = document.querySelectorAll("iframe");
    expect(frames).toHaveLength(1);
    expect(frames[0]!.title).toBe("/chat");
    expect(frames[0]).not.toBe(first);
  });

  it("offline shows the needs-the-internet card instead of the frame, and loads it again when back", async () => {
    const till = fakeTill({ ...SIGNED_IN, online: false }, { "web.frameAddress": () => "https://kovo.example/native?next=%2Fchat" });
    drawFrame(till, "/chat");
    expect(await screen.findByRole("heading", { name: OFFLINE_HEADING })).toBeTruthy();
    expect(screen.getByText(OFFLINE_TEXT)).toBeTruthy();
    expect(document.querySelector("iframe")).toBeNull();
    act(() => till.push({ online: true }));
    expect(await screen.findByTitle("/chat")).toBeTruthy();
    act(() => till.push({ online: false }));
    expect(document.querySelector("iframe")).toBeNull();
  });

  it("opens the checkout a framed service page asks for and answers it; ignores anyone else", async () => {
    const till = fakeTill(SIGNED_IN, { "web.frameAddress": () => "https://kovo.example/native?next=%2Fbilling" });
    const openCheckout = vi.fn(async () => {});
    const windows = { openCheckout } as unknown as Windows;
    drawFrame(till, "/billing", windows);
    await screen.findByTitle("/billing");

    const sender = { postMessage: vi.fn() };
    const send = (origin: string, data: unknown) =>
      act(async () => void window.dispatchEvent(new MessageEvent("message", { origin, data, source: sender as unknown as Window })));

    await send("https://evil.example", { type: "kovo:open-window", url: "https://pay.example/c/1" });
    await send("https://kovo.example", { type: "kovo:open-window", url: "https://evil.example/c/1" });
    expect(openCheckout).not.toHaveBeenCalled();
    expect(sender.postMessage).not.toHaveBeenCalled();

    await send("https://www.kovo.example", { type: "kovo:open-window", url: "https://pay.example/c/1" });
    expect(openCheckout).toHaveBeenCalledWith("https://pay.example/c/1");
    expect(sender.postMessage).toHaveBeenCalledWith({ type: OPEN_WINDOW_OK }, "https://www.kovo.example");

    // The listener leaves with the frame.
    cleanup();
    await send("https://kovo.example", { type: "kovo:open-window", url: "https://pay.example/c/2" });
    expect(openCheckout).toHaveBeenCalledTimes(1);
  });
});

describe("checkout requests", () => {
  const ok = { type: "kovo:open-window", url: "https://pay.example/checkout/42?plan=pro" };
  it.each<[string, unknown, string, string, boolean]>([
    ["the service origin", ok, "https://kovo.example", "https://kovo.example", true],
    ["its www. spelling", ok, "https://www.kovo.example", "https://kovo.example", true],
    ["the bare spelling of a www. service", ok, "https://kovo.example", "https://www.kovo.example", true],
    ["the configured loopback origin", ok, "http://127.0.0.1:5123", "http://127.0.0.1:5123", true],
    ["plain http", ok, "http://kovo.example", "https://kovo.example", false],
    ["another site", ok, "https://evil.example", "https://kovo.example", false],
    ["a sub-domain", ok, "https://shop.kovo.example", "https://kovo.example", false],
    ["another port", ok, "https://kovo.example:8443", "https://kovo.example", false],
    ["a look-alike", ok, "https://kovo.example.evil.example", "https://kovo.example", false],
    ["another loopback port", ok, "http://127.0.0.1:5124", "http://127.0.0.1:5123", false],
    ["the null origin", ok, "null", "https://kovo.example", false],
    ["another type", { ...ok, type: "kovo:open" }, "https://kovo.example", "https://kovo.example", false],
    ["a url that is not text", { ...ok, url: ["https://pay.example/x"] }, "https://kovo.example", "https://kovo.example", false],
    ["text, not an object", JSON.stringify(ok), "https://kovo.example", "https://kovo.example", false],
    ["null", null, "https://kovo.example", "https://kovo.example", false],
    ["the checkout origin without a path", { ...ok, url: "https://pay.example" }, "https://kovo.example", "https://kovo.example", false],
    ["a host that only begins like the checkout", { ...ok, url: "https://pay.example.evil.example/x" }, "https://kovo.example", "https://kovo.example", false],
    ["a script address", { ...ok, url: "javascript:alert(1)//https://pay.example/" }, "https://kovo.example", "https://kovo.example", false],
    ["the service's own page", { ...ok, url: "https://kovo.example/billing" }, "https://kovo.example", "https://kovo.example", false],
  ])("from %s", (_, data, sender, service, accepted) => {
    const url = checkoutUrlOf(data, sender, service, "https://pay.example");
    expect(url).toBe(accepted ? ok.url : null);
  });

  it("an empty checkout origin opens nothing", () => {
    expect(checkoutUrlOf({ ...ok, url: "/x" }, "https://kovo.example", "https://kovo.example", "")).toBeNull();
  });
});

describe("isNewer", () => {
  it.each<[string, string, boolean]>([
    ["1.5.10", "1.5.9", true],
    ["1.6", "1.5.9", true],
    ["1.5", "1.5.0", false],
    ["1.5.9", "1.5.9", false],
    ["1.5.8", "1.5.9", false],
    ["2.0.0", "10.0.0", false],
    ["1.5.10-beta", "1.5.9", true],
    ["v2", "1.0", false],
    ["1.5.9.1", "1.5.9", true],
  ])("%s against %s", (latest, current, newer) => {
    expect(isNewer(latest, current)).toBe(newer);
  });
});

describe("checkForUpdate", () => {
  type Reply = { status: number; body: string } | Error;
  it.each<[string, Reply, string | null]>([
    ["a newer release", { status: 200, body: '{"windows":{"version":"1.6.0","url":"x"}}' }, "1.6.0"],
    ["the running version", { status: 200, body: '{"windows":{"version":"1.5.9"}}' }, null],
    ["an older release", { status: 200, body: '{"windows":{"version":"1.4.0"}}' }, null],
    ["no windows member", { status: 200, body: '{"mac":{"version":"9.0"}}' }, null],
    ["an empty version", { status: 200, body: '{"windows":{"version":""}}' }, null],
    ["a body that is not JSON", { status: 200, body: "<html>" }, null],
    ["a refusal", { status: 503, body: '{"windows":{"version":"9.9.9"}}' }, null],
    ["no connection", new TypeError("Failed to fetch"), null],
  ])("%s", async (_, reply, found) => {
    const fetchImpl = vi.fn(async (_url: string, _init: RequestInit) => {
      if (reply instanceof Error) throw reply;
      return new Response(reply.body, { status: reply.status });
    });
    const result = await checkForUpdate("https://kovo.example", "1.5.9", fetchImpl, () => 1700000000123);
    expect(result).toEqual(found === null ? null : { version: found });
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    const [url, init] = fetchImpl.mock.calls[0]!;
    expect(url).toBe("https://kovo.example/api/v1/app-releases?t=1700000000123");
    // The document's own request: nothing cached, no token, no cookie, no client header.
    expect(init).toEqual({ cache: "no-store", credentials: "omit" });
  });
});

describe("windows by label", () => {
  const serve: AppInfo = { ...INFO, mode: "serve" };

  // A browser whose window.open gives handles the test can watch.
  function browser(openWorks = true) {
    const opened: { url: string; name: string; handle: { closed: boolean; focus: ReturnType<typeof vi.fn>; close: () => void } }[] = [];
    const win = {
      open: vi.fn((url: string, name: string) => {
        if (!openWorks) return null;
        const handle = { closed: false, focus: vi.fn(), close: () => (handle.closed = true) };
        opened.push({ url, name, handle });
        return handle;
      }),
    } as unknown as Window;
    return { win, opened };
  }

  it("in a browser: the full app is reused and brought forward, the checkout replaced", async () => {
    const { win, opened } = browser();
    const windows = makeWindows(browserWindows(win), serve.serviceOrigin);
    await windows.openFullKovo();
    await windows.openFullKovo();
    expect(opened.map((o) => [o.url, o.name])).toEqual([["https://kovo.example/dashboard", "full"]]);
    expect(opened[0]!.handle.focus).toHaveBeenCalledTimes(1);

    await windows.openCheckout("https://pay.example/c/1");
    await windows.openCheckout("https://pay.example/c/2");
    expect(opened.slice(1).map((o) => [o.url, o.name, o.handle.closed])).toEqual([
      ["https://pay.example/c/1", "checkout", true],
      ["https://pay.example/c/2", "checkout", false],
    ]);

    // A window the user closed is opened again, not focused.
    opened[0]!.handle.closed = true;
    await windows.openFullKovo();
    expect(opened.filter((o) => o.name === "full")).toHaveLength(2);
  });

  it("through the host: find, then show and focus, or close and open", async () => {
    const open = new Set<string>(["full", "checkout"]);
    const till = fakeTill(SIGNED_IN, {
      "window.find": ({ label }: { label: string }) => open.has(label),
      "window.show": () => null,
      "window.focus": () => null,
      "window.close": ({ label }: { label: string }) => {
        open.delete(label);
        return null;
      },
      "window.open": ({ label }: { label: string }) => {
        open.add(label);
        return null;
      },
    });
    const windows = makeWindows(bridgeWindows(till.client), INFO.serviceOrigin);
    await windows.openFullKovo();
    await windows.openCheckout("https://pay.example/c/9");
    await windows.openDownload();
    expect(till.calls.map((c) => `${c.method} ${(c.params as { label: string }).label}`)).toEqual([
      "window.find full",
      "window.show full",
      "window.focus full",
      "window.find checkout",
      "window.close checkout",
      "window.open checkout",
      "window.find update",
      "window.open update",
    ]);
    expect(till.callsOf("window.open")[0]).toEqual({
      label: "checkout",
      url: "https://pay.example/c/9",
      title: "Pay — Velmar Central",
      width: 560,
      height: 820,
      resizable: true,
      centred: true,
    });
  });

  it.each<[string, (w: Windows) => Promise<void>, string]>([
    ["full app", (w) => w.openFullKovo(), "Could not open the full app window"],
    ["checkout", (w) => w.openCheckout("https://pay.example/c/1"), "Could not open the checkout window"],
  ])("a %s window that cannot be created is a console line only", async (_, openIt, message) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(openIt(makeWindows(browserWindows(browser(false).win), INFO.serviceOrigin))).resolves.toBeUndefined();
    const till = fakeTill(SIGNED_IN, {
      "window.find": () => false,
      "window.open": () => {
        throw new Error("no display");
      },
    });
    await expect(openIt(makeWindows(bridgeWindows(till.client), INFO.serviceOrigin))).resolves.toBeUndefined();
    expect(error.mock.calls.map((c) => c[0])).toEqual([message, message]);
  });
});

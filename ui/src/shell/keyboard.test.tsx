// The shell by keyboard: where the focus lands after sign-in and each move,
// the skip link, F6 round the regions (also as the till window's event), the
// rail's one Tab stop and arrow keys, and the filter's Enter and Escape.
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import type { ShellKey } from "../bridge/gen";
import { useScannerBurst } from "../screens/doc-kit";
import { NATIVE_SCREENS } from "../screens/native";
import { SIGNED_IN, fakeTill, muteFrameLoading, renderTill } from "../testing/fake-till";
import { NO_MATCHES } from "./nav-model";
import { SKIP_LINK, Shell } from "./Shell";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  muteFrameLoading();
  vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 200 })));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// Screens as small as the behaviour needs: the bill's first field is its
// customer box, drawn after a read, and it listens for a scanner anywhere;
// Parties marks its search box; Sync has no field. Its scanner's clock moves
// only when a test moves it, as fast as a scanner types.
const scanned = vi.fn();
let keyClock = 0;
function Bill() {
  const [ready, setReady] = useState(false);
  useScannerBurst(scanned, () => keyClock);
  useEffect(() => void Promise.resolve().then(() => setReady(true)), []);
  return ready ? (
    <>
      <h1>Bill</h1>
      <input aria-label="Customer" />
    </>
  ) : (
    <p>Loading…</p>
  );
}
const SCREENS = {
  ...NATIVE_SCREENS,
  bill: Bill,
  parties: () => (
    <>
      <select aria-label="Kind" />
      <input aria-label="Search parties" data-autofocus />
    </>
  ),
  queue: () => <h1>Sync</h1>,
};

// The shell, with a way to send the events the till's window sends.
async function drawShell() {
  const till = fakeTill(SIGNED_IN, { "web.frameAddress": () => "https://kovo.example/native?next=x" });
  const listeners = new Set<(key: ShellKey) => void>();
  const on = ((event: string, listener: never) => {
    if (event !== "shellKey") return till.client.on(event as "session", listener);
    listeners.add(listener);
    return () => void listeners.delete(listener);
  }) as BridgeClient["on"];
  renderTill({ ...till, client: { ...till.client, mode: "native", on } }, <Shell screens={SCREENS} />);
  await screen.findByText("v1.5.9");
  await screen.findByLabelText("Customer");
  return { send: (key: ShellKey) => act(() => listeners.forEach((l) => l(key))) };
}

const rail = () => within(screen.getByRole("navigation", { name: "Modules" }));
const active = () => document.activeElement as HTMLElement;
const searchBox = () => rail().getByRole("searchbox", { name: "Search menu" }) as HTMLInputElement;
const key = (target: Element, k: string, extra: KeyboardEventInit = {}) => act(() => void fireEvent.keyDown(target, { key: k, ...extra }));

describe("the focus after sign-in and after each move", () => {
  it("lands in the bill's first field once the shell opens, not on the page", async () => {
    await drawShell();
    await vi.waitFor(() => expect(active().getAttribute("aria-label")).toBe("Customer"));
  });

  it.each<[string, RegExp[], (el: HTMLElement) => boolean]>([
    ["the field a screen marks", [/Parties/], (el) => el.getAttribute("aria-label") === "Search parties"],
    ["the screen itself when it has no field", [/Sync/], (el) => el.tagName === "MAIN"],
    ["a framed page", [/Home/], (el) => el.tagName === "IFRAME"],
    ["the bill's first field again", [/Parties/, /^14\s*Sale/, /^POS/], (el) => el.getAttribute("aria-label") === "Customer"],
  ])("a move puts it on %s", async (_name, presses, expected) => {
    await drawShell();
    for (const name of presses) await act(async () => rail().getByRole("button", { name }).click());
    await vi.waitFor(() => expect(expected(active())).toBe(true));
  });

  it("offers the skip link as the first Tab stop, which goes to the screen", async () => {
    await drawShell();
    const link = screen.getByRole("link", { name: SKIP_LINK });
    expect(document.querySelector("a, button, input, select, textarea, [tabindex]:not([tabindex='-1'])")).toBe(link);
    searchBox().focus();
    await act(async () => link.click());
    expect(active().getAttribute("aria-label")).toBe("Customer");
  });
});

describe("F6", () => {
  it.each<[string, "key" | "event"]>([
    ["pressed in the document", "key"],
    ["sent by the till's window (the focus in a framed page)", "event"],
  ])("moves round rail, top bar and screen, and back, %s", async (_name, how) => {
    const { send } = await drawShell();
    await vi.waitFor(() => expect(active().getAttribute("aria-label")).toBe("Customer"));
    const f6 = (backward = false) =>
      how === "key" ? key(active(), "F6", { shiftKey: backward }) : send(backward ? "previousRegion" : "nextRegion");
    const seen: string[] = [];
    const where = () => active().getAttribute("aria-label") ?? active().textContent ?? "";
    for (let i = 0; i < 3; i++) {
      f6();
      seen.push(where());
    }
    f6(true);
    seen.push(where());
    expect(seen).toEqual(["Search menu", "Full Kovo ↗", "Customer", "Full Kovo ↗"]);
  });

  it("comes back to the control the region last had", async () => {
    await drawShell();
    const signOut = screen.getByRole("button", { name: "Sign out" });
    act(() => signOut.focus());
    key(signOut, "F6");
    expect(active().getAttribute("aria-label")).toBe("Customer");
    key(active(), "F6", { shiftKey: true });
    expect(active()).toBe(signOut);
  });

  it("Ctrl+K sent by the till's window focuses the search box", async () => {
    const { send } = await drawShell();
    fireEvent.change(searchBox(), { target: { value: "gst" } });
    act(() => screen.getByRole("button", { name: "Sign out" }).focus());
    send("search");
    expect(active()).toBe(searchBox());
    expect([searchBox().selectionStart, searchBox().selectionEnd]).toEqual([0, 3]);
  });
});

describe("the rail by keyboard", () => {
  it("is one Tab stop, the current entry, and the arrows walk the buttons on show", async () => {
    await drawShell();
    const stops = () => rail().getAllByRole("button").filter((b) => b.tabIndex === 0);
    // The rail opens on the bill form, in its open group.
    expect(stops().map((b) => b.textContent)).toEqual(["POSofflineWorks offline"]);

    act(() => stops()[0]!.focus());
    key(active(), "ArrowDown");
    expect(active().textContent).toBe("Counter Shifts");
    key(active(), "ArrowDown");
    expect(active().textContent).toBe("15Purchase & Expense▸");
    key(active(), "Home");
    expect(active().textContent).toBe("1Home");
    // The button reached holds the Tab stop from now on.
    expect(stops()).toEqual([active()]);
    key(active(), "ArrowUp");
    expect(active()).toBe(searchBox());
    key(searchBox(), "ArrowDown");
    expect(active().textContent).toBe("1Home");
    key(active(), "End");
    expect(active().textContent).toMatch(/^22Sync/);
  });

  it("Enter in the filter opens the first match, the shop's word first, and clears the filter", async () => {
    await drawShell();
    await act(async () => rail().getByRole("button", { name: /Parties/ }).click());
    act(() => searchBox().focus());
    fireEvent.change(searchBox(), { target: { value: "bill" } });
    // A report about billed items comes first in the list; the bill form is what "bill" means.
    expect(rail().getByRole("button", { name: /Delivered Items to be Billed/ })).toBeTruthy();
    expect(rail().getByRole("button", { name: /POS/ }).className).toContain("match");
    key(searchBox(), "Enter");
    await vi.waitFor(() => expect(active().getAttribute("aria-label")).toBe("Customer"));
    expect(searchBox().value).toBe("");
    expect(rail().getByRole("button", { name: /POS/ }).getAttribute("aria-current")).toBe("page");
  });

  it("what is typed fast in the filter, Enter and all, finds a screen and is never a scan for the bill", async () => {
    await drawShell();
    scanned.mockClear();
    act(() => searchBox().focus());
    for (const ch of "stock") {
      keyClock += 5;
      key(searchBox(), ch);
      fireEvent.change(searchBox(), { target: { value: searchBox().value + ch } });
    }
    keyClock += 5;
    key(searchBox(), "Enter");
    await vi.waitFor(() => expect(rail().getByRole("button", { name: /Stock on hand/ }).getAttribute("aria-current")).toBe("page"));
    expect(scanned).not.toHaveBeenCalled();
  });

  it("Escape clears the filter and gives the focus back to the screen", async () => {
    await drawShell();
    act(() => searchBox().focus());
    fireEvent.change(searchBox(), { target: { value: "zzz" } });
    expect(rail().getByRole("status").textContent).toBe(NO_MATCHES);
    key(searchBox(), "Escape");
    expect(searchBox().value).toBe("");
    expect(active().getAttribute("aria-label")).toBe("Customer");
    expect(rail().queryByRole("status")).toBeNull();
  });

  it("says what the offline mark means and reaches the company's whole name", async () => {
    await drawShell();
    const mark = rail().getByRole("button", { name: /POS/ }).querySelector(".offline-mark") as HTMLElement;
    expect(mark.title).toBe("Works offline");
    expect(rail().getByRole("button", { name: /POS/ }).textContent).toContain("Works offline");
    const company = rail().getByRole("note", { name: "Shree Ganesh Mobiles & General Stores" });
    expect(company.tabIndex).toBe(0);
    expect(company.title).toBe("Shree Ganesh Mobiles & General Stores");
  });
});

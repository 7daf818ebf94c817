import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../bridge/client";
import type { Session } from "../bridge/gen";
import { NATIVE_SCREENS } from "../screens/native";
import { SIGNED_IN, fakeTill, muteFrameLoading, renderTill, type FakeTill, type Handlers } from "../testing/fake-till";
import { useNav } from "./nav";
import { LEAVE_QUESTION } from "./nav-model";
import { Shell } from "./Shell";

let manifestVersion = "1.5.9";
beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  muteFrameLoading();
  manifestVersion = "1.5.9";
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response(JSON.stringify({ windows: { version: manifestVersion } }), { status: 200 })),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const FRAME = "https://kovo.example/native?next=x";

async function drawShell(session: Session, handlers: Handlers = {}, screens = NATIVE_SCREENS): Promise<FakeTill> {
  const till = fakeTill(session, { "web.frameAddress": () => FRAME, ...handlers });
  renderTill(till, <Shell screens={screens} />);
  await screen.findByRole("navigation", { name: "Modules" });
  // app.info has answered once the foot shows the version.
  await screen.findByText("v1.5.9");
  return till;
}

const rail = () => within(screen.getByRole("navigation", { name: "Modules" }));
const press = (name: RegExp) => act(() => rail().getByRole("button", { name }).click());

describe("the top bar", () => {
  it.each<[string, Session["queue"], string, string, { count: string; bad: boolean } | null]>([
    ["3 pending and 1 failed", { pending: 3, failed: 1, oldest: null }, "1 stuck", "bad", { count: "4", bad: true }],
    ["3 pending", { pending: 3, failed: 0, oldest: null }, "3 waiting to sync", "warn", { count: "3", bad: false }],
    ["nothing owed", { pending: 0, failed: 0, oldest: null }, "All synced", "ok", null],
  ])("queue pill and Sync badge with %s", async (_, queue, pill, tone, badge) => {
    await drawShell({ ...SIGNED_IN, lastSyncAt: new Date().toISOString(), queue });
    const shown = screen.getByTestId("queue-pill");
    expect(shown.textContent).toBe(pill);
    expect(shown.className).toBe(`chip ${tone}`);
    const sync = rail().getByRole("button", { name: /^22\s*Sync/ });
    const mark = sync.querySelector(".rail-badge");
    expect(mark ? { count: mark.textContent, bad: mark.classList.contains("bad") } : null).toEqual(badge);
  });

  it.each<[string, Partial<Session>, string[], string[]]>([
    [
      "online, registered, synced a while ago",
      { online: true, seriesCode: "A1", lastSyncAt: new Date(Date.now() - 5 * 60_000).toISOString(), syncing: true },
      ["Online", "Last sync 5 min ago", "syncing…"],
      ["Working offline", "Not registered — connect once to bill offline"],
    ],
    [
      "offline, registered",
      { online: false, seriesCode: "A1", lastSyncAt: null },
      ["Working offline", "Last sync never", "Not synced yet"],
      ["Online", "syncing…", "Not registered — connect once to bill offline"],
    ],
    // The strip under the bar says it in one sentence instead.
    [
      "offline, never registered, never synced",
      { online: false, seriesCode: null, lastSyncAt: null },
      [],
      ["Working offline", "Last sync never", "Not synced yet", "Not registered — connect once to bill offline"],
    ],
    [
      "a pull writing pages",
      { online: true, seriesCode: "A1", syncing: true, syncProgress: { rows: 412300, pages: 825, entity: "products" } },
      ["Syncing… 4,12,300 rows"],
      ["syncing…"],
    ],
  ])("%s", async (_, change, shown, absent) => {
    const { online } = { ...SIGNED_IN, ...change };
    await drawShell({ ...SIGNED_IN, ...change });
    const bar = within(screen.getByRole("banner"));
    for (const text of shown) expect(bar.getByText(text)).toBeTruthy();
    for (const text of absent) expect(bar.queryByText(text)).toBeNull();
    const full = bar.getByRole("button", { name: "Full Kovo ↗" }) as HTMLButtonElement;
    expect(full.disabled).toBe(!online);
    expect(full.title).toBe(online ? "Open the full web app in a separate window" : "Needs an internet connection");
    expect(bar.getByText("AR")).toBeTruthy();
    expect(bar.getByText("Asha Rao")).toBeTruthy();
  });

  it("shows a refused sign-out beside the button and clears it on the next press", async () => {
    const answers: (() => null)[] = [
      () => {
        throw new BridgeError("Error", "1 unsynced entry would be lost. Connect to the internet and let the queue empty first.");
      },
      () => {
        throw "no words";
      },
      () => null,
    ];
    await drawShell(SIGNED_IN, { "session.signOut": () => answers.shift()!() });
    const signOut = screen.getByRole("button", { name: "Sign out" });

    await act(async () => signOut.click());
    const refusal = screen.getByRole("alert");
    expect(refusal.textContent).toBe("1 unsynced entry would be lost. Connect to the internet and let the queue empty first.");
    expect(refusal.title).toBe(refusal.textContent);
    expect(refusal.classList.contains("bad")).toBe(true);

    await act(async () => signOut.click());
    expect(screen.getByRole("alert").textContent).toBe("Could not sign out.");

    await act(async () => signOut.click());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a sign-out refused for owed work follows the queue down, and goes once it is empty", async () => {
    const owed = (pending: number, failed = 0) => ({ pending, failed, oldest: null });
    const till = await drawShell(
      { ...SIGNED_IN, online: false, queue: owed(1, 1) },
      {
        "session.signOut": () => {
          throw new BridgeError("Error", "2 unsynced entries would be lost. Connect to the internet and let the queue empty first.");
        },
      },
    );
    await act(async () => screen.getByRole("button", { name: "Sign out" }).click());
    const refusal = () => screen.queryByRole("alert")?.textContent ?? null;
    expect(refusal()).toBe("2 unsynced entries would be lost. Connect to the internet and let the queue empty first.");

    act(() => till.push({ online: true, queue: owed(0, 1) }));
    expect(refusal()).toBe("1 unsynced entry would be lost. Connect to the internet and let the queue empty first.");
    expect(screen.getByRole("alert").title).toBe(refusal());
    act(() => till.push({ queue: owed(0) }));
    expect(refusal()).toBeNull();
    // Over: an entry queued later does not bring it back.
    act(() => till.push({ queue: owed(1) }));
    expect(refusal()).toBeNull();
  });

  it("the strip under the bar comes with the line going and goes with it coming back, announced", async () => {
    const till = await drawShell({ ...SIGNED_IN, lastSyncAt: new Date().toISOString() });
    const region = document.querySelector(".offline-strip-region")!;
    expect(region.getAttribute("role")).toBe("status");
    expect(region.textContent).toBe("");
    act(() => till.push({ online: false, queue: { pending: 3, failed: 0, oldest: null } }));
    expect(screen.getByTestId("offline-strip").textContent).toBe(
      "No internet — bills are kept on this computer and sent when the line is back · 3 waiting",
    );
    // The strip sits between the bar and the screen.
    expect(screen.getByRole("banner").nextElementSibling).toBe(region);
    act(() => till.push({ online: true }));
    expect(screen.queryByTestId("offline-strip")).toBeNull();
  });

  it.each<[string, Partial<Session>, boolean, boolean]>([
    ["offline, Cancel keeps the till signed in", { online: false }, false, false],
    ["offline, OK signs out in one step", { online: false }, true, true],
  ])("sign-out %s", async (_, change, answer, signedOut) => {
    const till = await drawShell({ ...SIGNED_IN, ...change }, { "session.signOut": () => null });
    await act(async () => screen.getByRole("button", { name: "Sign out" }).click());
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain(
      "This computer is offline. Signing back in needs the internet, so no one can bill here until the line is back. Sign out?",
    );
    await act(async () => within(dialog).getByRole("button", { name: answer ? "OK" : "Cancel" }).click());
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(till.callsOf("session.signOut")).toHaveLength(signedOut ? 1 : 0);
  });

  it.each<[string, Partial<Session>]>([
    ["online", {}],
    // The core refuses with the count; a question first would only delay that.
    ["offline with work owed", { online: false, queue: { pending: 1, failed: 0, oldest: null } }],
  ])("sign-out %s asks nothing", async (_, change) => {
    const till = await drawShell({ ...SIGNED_IN, ...change }, { "session.signOut": () => null });
    await act(async () => screen.getByRole("button", { name: "Sign out" }).click());
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(till.callsOf("session.signOut")).toHaveLength(1);
  });

  it("offers a newer release and opens the download window from it", async () => {
    manifestVersion = "1.6.0";
    const till = await drawShell(SIGNED_IN, { "window.find": () => false, "window.open": () => null });
    const pill = await screen.findByRole("button", { name: "Update to 1.6.0 ↓" });
    expect(pill.title).toBe("Version 1.6.0 is out. This is 1.5.9.");
    await act(async () => pill.click());
    expect(till.callsOf("window.open")).toEqual([
      { label: "update", url: "https://kovo.example/get/windows", title: "Update Kovo", width: 900, height: 700, resizable: true, centred: true },
    ]);
  });

  it("a manifest with the running version shows no pill", async () => {
    await drawShell(SIGNED_IN);
    await act(async () => {});
    expect(vi.mocked(fetch)).toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: /Update to/ })).toBeNull();
  });
});

describe("the rail", () => {
  it("routes native paths to till screens and every other path to the framed page", async () => {
    const till = await drawShell(SIGNED_IN);
    press(/Items/);
    act(() => rail().getByRole("button", { name: /Item Details/ }).click());
    expect(screen.getByRole("heading", { name: "Items" })).toBeTruthy();

    press(/Stock on hand/);
    expect(screen.getByRole("heading", { name: "Stock", level: 1 })).toBeTruthy();

    // A group with a page of its own opens it and its list together.
    press(/Reports/);
    expect(await screen.findByTitle("/reports")).toBeTruthy();
    expect(rail().getByText("GST")).toBeTruthy();
    expect(till.callsOf("web.frameAddress")).toEqual([{ path: "/reports" }]);
  });

  it("Ctrl+K and Cmd+K focus the search box and select its text", async () => {
    await drawShell(SIGNED_IN);
    const box = rail().getByRole("searchbox", { name: "Search menu" }) as HTMLInputElement;
    expect(box.placeholder).toBe("Search menu…  Ctrl+K");
    fireEvent.change(box, { target: { value: "gstr" } });
    expect(rail().getAllByRole("button", { name: /GSTR/ })).toHaveLength(4);
    for (const key of [{ ctrlKey: true }, { metaKey: true }]) {
      (document.activeElement as HTMLElement | null)?.blur();
      const event = new KeyboardEvent("keydown", { key: "k", cancelable: true, ...key });
      act(() => void window.dispatchEvent(event));
      expect(event.defaultPrevented).toBe(true);
      expect(document.activeElement).toBe(box);
      expect([box.selectionStart, box.selectionEnd]).toEqual([0, 4]);
    }
  });

  it("names the company at the foot, or the product when none is known", async () => {
    await drawShell(SIGNED_IN);
    const company = rail().getByText("Shree Ganesh Mobiles & General Stores");
    expect(company.title).toBe("Shree Ganesh Mobiles & General Stores");
    cleanup();
    await drawShell({ ...SIGNED_IN, companyName: null });
    expect(rail().getByText("Kovo", { selector: ".rail-company" })).toBeTruthy();
  });
});

// A bill form with a line typed in: its guard says it is not safe to leave.
// It never clears the guard itself; the shell empties the slot on a move.
function DirtyBill() {
  const nav = useNav();
  const [dirty] = useState(true);
  useEffect(() => {
    nav.setGuard(() => !dirty);
  });
  return <h2>Bill in hand</h2>;
}

describe("leaving unsaved work", () => {
  const screens = { ...NATIVE_SCREENS, bill: DirtyBill };
  const dialog = () => screen.queryByRole("alertdialog");

  it("asks before leaving; Cancel keeps the bill, OK moves and the bill is gone", async () => {
    await drawShell(SIGNED_IN, {}, screens);
    press(/Home/);
    expect(dialog()?.textContent).toContain(LEAVE_QUESTION);
    // Keyboard first: Cancel has focus, so a stray Enter loses nothing.
    expect(document.activeElement?.textContent).toBe("Cancel");
    await act(async () => within(dialog()!).getByRole("button", { name: "Cancel" }).click());
    expect(dialog()).toBeNull();
    expect(screen.getByRole("heading", { name: "Bill in hand" })).toBeTruthy();

    press(/Home/);
    await act(async () => fireEvent.keyDown(dialog()!, { key: "Escape" }));
    expect(screen.getByRole("heading", { name: "Bill in hand" })).toBeTruthy();

    press(/Home/);
    await act(async () => within(dialog()!).getByRole("button", { name: "OK" }).click());
    expect(screen.queryByRole("heading", { name: "Bill in hand" })).toBeNull();
    expect(await screen.findByTitle("/dashboard")).toBeTruthy();

    // The bill's guard left with it: moving on asks nothing.
    press(/Scorecard/);
    expect(dialog()).toBeNull();
  });

  it("choosing the screen already on show does not ask", async () => {
    await drawShell(SIGNED_IN, {}, screens);
    press(/POS/);
    expect(dialog()).toBeNull();
    expect(screen.getByRole("heading", { name: "Bill in hand" })).toBeTruthy();
  });

  it.each([
    ["unsaved work makes the page-unload check ask", screens, true],
    ["a clean screen lets the page go", NATIVE_SCREENS, false],
  ])("%s", async (_, shown, asks) => {
    await drawShell(SIGNED_IN, {}, shown);
    const event = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(asks);
  });
});

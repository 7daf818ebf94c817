import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { muteFrameLoading } from "../testing/fake-till";
import { firstControl, focusScreen, nextRegion, screenTarget, type Region } from "./focus";

function screenOf(html: string): HTMLElement {
  const root = document.createElement("main");
  root.tabIndex = -1;
  root.innerHTML = html;
  document.body.append(root);
  return root;
}

beforeEach(() => muteFrameLoading());
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
  vi.useRealTimers();
});

describe("where a screen's focus goes", () => {
  it.each<[string, string, string | null]>([
    ["its first field", `<h1>Parties</h1><button>New</button><input id="t"><select></select>`, "t"],
    ["the field it marks, before earlier ones", `<select></select><div><input id="t" data-autofocus></div>`, "t"],
    ["a marked control that is not a field", `<input><button id="t" data-autofocus>Retry</button>`, "t"],
    [
      "past boxes that take no typing",
      `<input readonly><input disabled><input type="hidden"><input tabindex="-1"><textarea readonly></textarea><textarea id="t"></textarea>`,
      "t",
    ],
    ["past fields hidden from everyone", `<div hidden><input></div><div inert><input></div><div aria-hidden="true"><input></div><select id="t"></select>`, "t"],
    ["a framed page", `<iframe id="t" title="/dashboard"></iframe>`, "t"],
    ["nothing, on a screen without a field", `<h1>Sync</h1><button>Retry</button>`, null],
  ])("%s", (_name, html, id) => {
    expect(screenTarget(screenOf(html))?.id ?? null).toBe(id);
  });
});

describe("putting the focus in the screen", () => {
  it("focuses the target at once when the screen has one", () => {
    const root = screenOf(`<input id="a"><input id="b" data-autofocus>`);
    focusScreen(root);
    expect(document.activeElement?.id).toBe("b");
  });

  it("leaves the focus where the screen placed it itself", () => {
    const root = screenOf(`<input id="a"><input id="b">`);
    (root.querySelector("#b") as HTMLElement).focus();
    focusScreen(root);
    expect(document.activeElement?.id).toBe("b");
  });

  it("holds the focus on the screen until its field is drawn, then moves it there", async () => {
    const root = screenOf(`<p>Loading…</p>`);
    focusScreen(root);
    expect(document.activeElement).toBe(root);
    root.innerHTML = `<input id="late">`;
    await vi.waitFor(() => expect(document.activeElement?.id).toBe("late"));
  });

  it("gives up waiting once the person has moved the focus, or after a while", async () => {
    const elsewhere = document.createElement("input");
    document.body.append(elsewhere);
    const root = screenOf(`<p>Loading…</p>`);
    focusScreen(root);
    elsewhere.focus();
    root.innerHTML = `<input id="late">`;
    await new Promise((r) => setTimeout(r, 10));
    expect(document.activeElement).toBe(elsewhere);

    vi.useFakeTimers();
    const slow = screenOf(`<p>Loading…</p>`);
    focusScreen(slow, 1000);
    vi.advanceTimersByTime(1001);
    slow.innerHTML = `<input id="too-late">`;
    await vi.runAllTimersAsync();
    expect(document.activeElement).toBe(slow);
  });

  it("stops waiting when asked (the next move)", async () => {
    const root = screenOf(`<p>Loading…</p>`);
    const stop = focusScreen(root);
    stop();
    root.innerHTML = `<input id="late">`;
    await new Promise((r) => setTimeout(r, 10));
    expect(document.activeElement).toBe(root);
  });
});

describe("F6 round the regions", () => {
  it.each<[Region | null, boolean, Region]>([
    ["rail", false, "topbar"],
    ["topbar", false, "screen"],
    ["screen", false, "rail"],
    ["rail", true, "screen"],
    ["screen", true, "topbar"],
    ["topbar", true, "rail"],
    [null, false, "rail"],
    [null, true, "screen"],
  ])("from %s (backward: %s) to %s", (from, backward, to) => {
    expect(nextRegion(from, backward)).toBe(to);
  });

  it("enters a region at the first control Tab would reach", () => {
    const bar = screenOf(`<span>Online</span><button disabled>Full Kovo ↗</button><button tabindex="-1">x</button><button id="t">Sign out</button>`);
    expect(firstControl(bar)?.id).toBe("t");
    expect(firstControl(screenOf(`<span>Online</span>`))).toBeNull();
  });
});

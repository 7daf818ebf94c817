import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { BridgeError } from "./bridge/client";
import type { Session } from "./bridge/gen";
import { SESSION_AT_START, useSession } from "./session";
import { INFO, SIGNED_IN, fakeTill, renderTill } from "./testing/fake-till";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 200 })));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const BOOT_ERROR = "Schema step 2 failed.\nStatement: CREATE TABLE outbox (…)\nSQLite: disk I/O error";

// What identifies each stage on screen.
const OPENING = "Opening the local database…";
const SIGN_IN = "Sign in to Kovo";
const BOOT = "Kovo cannot start";

describe("the window at each stage of start-up", () => {
  it.each<[string, Session, string, string[]]>([
    ["before the database is open", SESSION_AT_START, OPENING, [SIGN_IN, BOOT]],
    ["not ready, even with a token and an error on the way", { ...SIGNED_IN, ready: false, bootError: BOOT_ERROR }, OPENING, [SIGN_IN, BOOT]],
    ["a boot error, although a token is held", { ...SIGNED_IN, bootError: BOOT_ERROR }, BOOT, [SIGN_IN, OPENING]],
    ["a boot error with no one signed in", { ...SESSION_AT_START, ready: true, bootError: BOOT_ERROR }, BOOT, [SIGN_IN, OPENING]],
    ["ready, signed out", { ...SESSION_AT_START, ready: true }, SIGN_IN, [BOOT, OPENING]],
  ])("%s", async (_, session, shown, absent) => {
    renderTill(fakeTill(session), <App />);
    expect(await screen.findByText(shown)).toBeTruthy();
    for (const text of absent) expect(screen.queryByText(text)).toBeNull();
    if (shown !== OPENING) expect(screen.queryByRole("navigation", { name: "Modules" })).toBeNull();
  });

  it("a boot error names this machine's database, the version and the exact failure", async () => {
    renderTill(fakeTill({ ...SESSION_AT_START, ready: true, bootError: BOOT_ERROR }), <App />);
    await screen.findByText(BOOT);
    expect(screen.getByText("Could not open the local database.").className).toContain("banner bad");
    expect(screen.getByText(INFO.dbPath).tagName).toBe("CODE");
    expect(document.body.textContent).not.toContain("%APPDATA%");
    expect(screen.getByText("Details for support (version 1.5.9):")).toBeTruthy();
    expect(document.querySelector("pre")?.textContent).toBe(BOOT_ERROR);
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("a signed-in till opens on the bill form", async () => {
    renderTill(fakeTill(SIGNED_IN), <App />);
    const pos = await screen.findByRole("button", { name: /POS/ });
    expect(pos.getAttribute("aria-current")).toBe("page");
    expect(pos.textContent).toContain("offline");
    expect(screen.getByRole("heading", { name: "New Bill" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /^Save & issue/ })).toBeTruthy();
  });

  it("follows the record as the core pushes it: sign-in, sign-out, sign-in again opens on /pos", async () => {
    const till = fakeTill({ ...SESSION_AT_START, ready: true });
    renderTill(till, <App />);
    await screen.findByText(SIGN_IN);
    act(() => till.push({ signedIn: true, userName: "Asha Rao", online: true }));
    expect(await screen.findByRole("navigation", { name: "Modules" })).toBeTruthy();
    act(() => screen.getByRole("button", { name: /Home/ }).click());
    expect(screen.queryByRole("heading", { name: "New Bill" })).toBeNull();
    act(() => till.push({ signedIn: false, userName: null }));
    expect(await screen.findByText(SIGN_IN)).toBeTruthy();
    act(() => till.push({ signedIn: true }));
    expect(await screen.findByRole("heading", { name: "New Bill" })).toBeTruthy();
  });

  it("a bridge that cannot read the session says so instead of waiting for ever", async () => {
    renderTill(
      fakeTill(SESSION_AT_START, {
        "session.get": () => {
          throw new BridgeError("Error", "Could not reach the till: connection refused");
        },
      }),
      <App />,
    );
    expect((await screen.findByRole("alert")).textContent).toBe("Could not reach the till: connection refused");
    expect(screen.getByText(OPENING)).toBeTruthy();
  });
});

describe("useSession", () => {
  it("outside the holder is a programming error", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Reader() {
      useSession();
      return null;
    }
    expect(() => render(<Reader />)).toThrow("useSession outside SessionProvider");
  });
});

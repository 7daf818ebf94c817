import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../../bridge/client";
import { SESSION_AT_START } from "../../session";
import { fakeTill, renderTill } from "../../testing/fake-till";
import { Login, OFFLINE_WARNING, SIGN_IN_FAILED, SIGN_IN_OFFLINE, SIGN_IN_REFUSED, signInBanner, signInErrorText } from "./index";

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(cleanup);

describe("the words of a failed sign-in", () => {
  it.each<[string, unknown, string]>([
    ["no connection", new BridgeError("OfflineError", "No connection."), SIGN_IN_OFFLINE],
    ["a time-out", new BridgeError("OfflineError", "The server took too long to respond."), SIGN_IN_OFFLINE],
    ["a wrong password", new BridgeError("ApiError", "Invalid credentials", 401), SIGN_IN_REFUSED],
    ["another refusal, in the service's words", new BridgeError("ApiError", "This account is suspended.", 403), "This account is suspended."],
    ["a refusal with no words", new BridgeError("ApiError", "Request failed (500)", 500), "Request failed (500)"],
    ["an answer without a token", new BridgeError("Error", "Sign-in did not return a session."), "Sign-in did not return a session."],
    ["an error with no message", new Error(""), SIGN_IN_FAILED],
    ["something that is not an error", "boom", SIGN_IN_FAILED],
  ])("%s", (_, error, text) => {
    expect(signInErrorText(error)).toBe(text);
  });
});

describe("one banner at a time", () => {
  const offlineFailure = { text: SIGN_IN_OFFLINE, offline: true };
  const refused = { text: SIGN_IN_REFUSED, offline: false };
  it.each<[string, boolean, typeof refused | null, ReturnType<typeof signInBanner>]>([
    ["online, no failure", true, null, null],
    ["offline, no failure: the warning", false, null, { text: OFFLINE_WARNING, tone: "warn" }],
    ["offline, a connection failure: the failure alone", false, offlineFailure, { text: SIGN_IN_OFFLINE, tone: "bad" }],
    ["the line back after a connection failure: nothing", true, offlineFailure, null],
    ["offline, a wrong password: the refusal alone", false, refused, { text: SIGN_IN_REFUSED, tone: "bad" }],
    ["online, a wrong password: the refusal", true, refused, { text: SIGN_IN_REFUSED, tone: "bad" }],
  ])("%s", (_, online, failure, banner) => {
    expect(signInBanner(online, failure)).toEqual(banner);
  });
});

describe("the sign-in screen", () => {
  async function draw(online: boolean, signIn: (p: { identifier: string; password: string }) => unknown) {
    const till = fakeTill({ ...SESSION_AT_START, ready: true, online }, { "session.signIn": signIn as never });
    renderTill(till, <Login />);
    // The holder's first read of the record.
    await act(async () => {});
    const identifier = screen.getByLabelText("Email or phone number") as HTMLInputElement;
    const password = screen.getByLabelText("Password") as HTMLInputElement;
    return { till, identifier, password };
  }

  it("lays out the card: heading, fields for the saved-login store, the identifier focused", async () => {
    const { identifier, password } = await draw(true, () => null);
    expect(screen.getByRole("heading", { name: "Sign in to Kovo" })).toBeTruthy();
    expect([identifier.type, identifier.inputMode, identifier.autocomplete, identifier.required]).toEqual(["text", "email", "username", true]);
    expect([password.type, password.autocomplete, password.required]).toEqual(["password", "current-password", true]);
    expect(document.activeElement).toBe(identifier);
    expect(screen.queryByText(OFFLINE_WARNING)).toBeNull();
  });

  it("the offline warning follows the probe", async () => {
    const { till } = await draw(false, () => null);
    expect(screen.getByText(OFFLINE_WARNING).className).toContain("banner warn");
    act(() => till.push({ online: true }));
    expect(screen.queryByText(OFFLINE_WARNING)).toBeNull();
    act(() => till.push({ online: false }));
    expect(screen.getByText(OFFLINE_WARNING)).toBeTruthy();
  });

  it("sends the texts as typed once, however often Enter is pressed, and keeps the identifier after a refusal", async () => {
    let answer!: (e: unknown) => void;
    const { till, identifier, password } = await draw(false, () => new Promise((_, reject) => (answer = reject)));
    fireEvent.change(identifier, { target: { value: "  Owner@Demo.test " } });
    fireEvent.change(password, { target: { value: " pass word " } });
    const form = identifier.closest("form")!;
    await act(async () => {
      fireEvent.submit(form);
      fireEvent.submit(form);
    });
    const button = screen.getByRole("button", { name: "Signing in…" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.submit(form);
    expect(till.callsOf("session.signIn")).toEqual([{ identifier: "  Owner@Demo.test ", password: " pass word " }]);

    await act(async () => answer(new BridgeError("ApiError", "Invalid credentials", 401)));
    expect(screen.getByRole("alert").textContent).toBe(SIGN_IN_REFUSED);
    // One banner at a time: the refusal, not the warning beside it.
    expect(screen.queryByText(OFFLINE_WARNING)).toBeNull();
    expect(identifier.value).toBe("  Owner@Demo.test ");
    expect((screen.getByRole("button", { name: "Sign in" }) as HTMLButtonElement).disabled).toBe(false);

    // A new attempt clears the old error while it runs.
    await act(async () => fireEvent.submit(form));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(till.callsOf("session.signIn")).toHaveLength(2);
  });

  it("a connection failure goes when the line comes back, and a later drop shows the warning, announced", async () => {
    const { till, identifier, password } = await draw(false, () => Promise.reject(new BridgeError("OfflineError", "No connection.")));
    expect(screen.getByText(OFFLINE_WARNING).closest('[role="status"]')).toBeTruthy();
    fireEvent.change(identifier, { target: { value: "owner@demo.test" } });
    fireEvent.change(password, { target: { value: "secret" } });
    await act(async () => fireEvent.submit(identifier.closest("form")!));
    expect(screen.getByRole("alert").textContent).toBe(SIGN_IN_OFFLINE);
    expect(screen.queryByText(OFFLINE_WARNING)).toBeNull();

    act(() => till.push({ online: true }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText(OFFLINE_WARNING)).toBeNull();
    act(() => till.push({ online: false }));
    expect(screen.getByText(OFFLINE_WARNING)).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["no identifier", "", "secret"],
    ["no password", "owner@demo.test", ""],
  ])("with %s nothing is sent", async (_, id, pw) => {
    const { till, identifier, password } = await draw(true, () => null);
    fireEvent.change(identifier, { target: { value: id } });
    fireEvent.change(password, { target: { value: pw } });
    await act(async () => fireEvent.submit(identifier.closest("form")!));
    expect(till.callsOf("session.signIn")).toEqual([]);
  });
});

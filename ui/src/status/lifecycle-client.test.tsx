import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../bridge/client";
import { useSession } from "../session";
import { SIGNED_IN, fakeTill, renderTill, type FakeTill } from "../testing/fake-till";
import { PromptDialog, useLifecycle, type Lifecycle, type LifecycleResult, type LifecycleState, type LifecycleVerb, type PromptDialogProps } from "./index";
import { lifecycleState } from "../testing/rows";

afterEach(cleanup);

const STATE: LifecycleState = lifecycleState({ id: "SO-9", name: "SO-2026-009", status: "CONFIRMED" });
const RESULT: LifecycleResult = { id: "SO-9", name: "SO-2026-009", docstatus: 2, status: "CANCELLED" };
const settle = () => act(async () => new Promise((r) => setTimeout(r, 10)));

// A saved-document panel: it passes the session's online flag and the
// document's status, and shows what the lifecycle offers.
let seen: Lifecycle;
function Panel({ id, status = "CONFIRMED" }: { id: string | null; status?: string }) {
  const { online } = useSession();
  const lifecycle = useLifecycle("sales-order", id, online, [status]);
  seen = lifecycle;
  return <p data-testid="state">{lifecycle.state ? `${lifecycle.state.status}:${lifecycle.state.actions.join(",")}` : "none"}</p>;
}
const shown = () => screen.getByTestId("state").textContent;

function till(online: boolean, state: (n: number) => LifecycleState | Promise<LifecycleState> = () => STATE, run: (p: { verb: LifecycleVerb }) => unknown = () => RESULT): FakeTill {
  let reads = 0;
  return fakeTill({ ...SIGNED_IN, online }, { "lifecycle.state": () => state(++reads), "lifecycle.run": run as never });
}

describe("useLifecycle", () => {
  it("reads nothing while offline, and reads as soon as the line is back", async () => {
    const t = till(false);
    renderTill(t, <Panel id="SO-9" />);
    await settle();
    expect(t.callsOf("lifecycle.state")).toEqual([]);
    expect(shown()).toBe("none");
    act(() => t.push({ online: true }));
    await waitFor(() => expect(shown()).toBe("CONFIRMED:cancel,amend"));
    expect(t.callsOf("lifecycle.state")).toEqual([{ doctype: "sales-order", id: "SO-9" }]);
    // Going offline again forgets the state.
    act(() => t.push({ online: false }));
    await waitFor(() => expect(shown()).toBe("none"));
  });

  it("reads nothing for a document only in the outbox, and cannot run a verb on it", async () => {
    const t = till(true);
    renderTill(t, <Panel id={null} />);
    await settle();
    expect(t.callsOf("lifecycle.state")).toEqual([]);
    await expect(seen.run("submit")).rejects.toMatchObject({ message: "Not on the server yet." });
    expect(t.callsOf("lifecycle.run")).toEqual([]);
    expect(seen.busy).toBeNull();
    expect(seen.can("cancel")).toBe(false);
  });

  it("reads again when a watched value changes, and not when a sync lands", async () => {
    const t = till(true, (n) => ({ ...STATE, status: n === 1 ? "CONFIRMED" : "PARTLY_DELIVERED" }));
    const view = renderTill(t, <Panel id="SO-9" />);
    await waitFor(() => expect(shown()).toBe("CONFIRMED:cancel,amend"));
    act(() => t.push({ lastSyncAt: "2026-12-16T10:00:00Z", queue: { pending: 2, failed: 0, oldest: null } }));
    await settle();
    expect(t.callsOf("lifecycle.state")).toHaveLength(1);
    view.show(<Panel id="SO-9" status="PARTLY_DELIVERED" />);
    await waitFor(() => expect(shown()).toBe("PARTLY_DELIVERED:cancel,amend"));
    expect(t.callsOf("lifecycle.state")).toHaveLength(2);
  });

  it.each<[LifecycleVerb, number]>([
    ["submit", 2],
    ["cancel", 2],
    ["discard", 2],
    ["amend", 1],
  ])("after %s the state is read %i time(s) in all", async (verb, reads) => {
    const t = till(true, (n) => (n === 1 ? STATE : { ...STATE, docstatus: 2, status: "CANCELLED", actions: ["amend"] }));
    renderTill(t, <Panel id="SO-9" />);
    await waitFor(() => expect(shown()).toBe("CONFIRMED:cancel,amend"));
    let result: LifecycleResult | undefined;
    await act(async () => {
      result = await seen.run(verb, verb === "cancel" ? { reason: "wrong customer" } : undefined);
    });
    expect(result).toEqual(RESULT);
    expect(t.callsOf("lifecycle.run")).toEqual([
      { doctype: "sales-order", id: "SO-9", verb, ...(verb === "cancel" ? { reason: "wrong customer" } : {}) },
    ]);
    expect(t.callsOf("lifecycle.state")).toHaveLength(reads);
    // The re-read has landed by the time the result is given.
    expect(shown()).toBe(reads === 2 ? "CANCELLED:amend" : "CONFIRMED:cancel,amend");
  });

  it("marks the verb busy while it runs and clears it whatever happened", async () => {
    let refuse!: (e: unknown) => void;
    const t = till(true, () => STATE, () => new Promise((_, reject) => (refuse = reject)));
    renderTill(t, <Panel id="SO-9" />);
    await waitFor(() => expect(shown()).not.toBe("none"));
    let outcome: Promise<LifecycleResult> | undefined;
    act(() => {
      outcome = seen.run("cancel");
    });
    expect(seen.busy).toBe("cancel");
    const failed = expect(outcome).rejects.toMatchObject({ kind: "ApiError", message: "A payment is linked to this order." });
    await act(async () => refuse(new BridgeError("ApiError", "A payment is linked to this order.", 409)));
    await failed;
    expect(seen.busy).toBeNull();
    // A refused verb reads nothing again.
    expect(t.callsOf("lifecycle.state")).toHaveLength(1);
  });

  it("keeps nothing from a read that failed", async () => {
    const t = till(true, (n) => (n === 1 ? STATE : Promise.reject(new BridgeError("OfflineError", "The office server could not be reached."))));
    renderTill(t, <Panel id="SO-9" />);
    await waitFor(() => expect(shown()).toBe("CONFIRMED:cancel,amend"));
    let again: LifecycleState | null | undefined;
    await act(async () => {
      again = await seen.refresh();
    });
    expect(again).toBeNull();
    await waitFor(() => expect(shown()).toBe("none"));
    expect(seen.can("cancel")).toBe(false);
  });

  it("says a cancel is blocked in the service's words only while not cancelled", async () => {
    const t = till(true, () => ({ ...STATE, actions: ["amend"], cancelBlockedBy: "Invoice INV-4 is made from this order." }));
    const view = renderTill(t, <Panel id="SO-9" />);
    await waitFor(() => expect(shown()).toBe("CONFIRMED:amend"));
    expect(seen.blocked).toBe(true);
    expect(seen.can("amend")).toBe(true);
    expect(seen.can("cancel")).toBe(false);
    view.unmount();
  });
});

describe("PromptDialog", () => {
  function open(props: Partial<PromptDialogProps> = {}) {
    const onConfirm = vi.fn<(v: string) => void>();
    const onClose = vi.fn();
    render(
      <main>
        <button>E-mail…</button>
        <PromptDialog title="E-mail this bill" label="E-mail address" confirmLabel="Send" onConfirm={onConfirm} onClose={onClose} {...props} />
      </main>,
    );
    const box = screen.getByLabelText(props.label ?? "E-mail address") as HTMLInputElement | HTMLTextAreaElement;
    return { onConfirm, onClose, box };
  }
  const email = (v: string) => (/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(v) ? null : "Enter a valid e-mail address.");

  it("opens with the box focused and its first value selected", () => {
    const { box } = open({ initial: "asha@example.in" });
    expect(screen.getByRole("dialog", { name: "E-mail this bill" })).toBeTruthy();
    expect(document.activeElement).toBe(box);
    expect(box.value).toBe("asha@example.in");
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, "asha@example.in".length]);
  });

  it.each<[string, boolean, { key: string; ctrlKey?: boolean }, string | null]>([
    ["Enter confirms one line, trimmed", false, { key: "Enter" }, "ravi@example.in"],
    ["Enter is a new line in a multi-line box", true, { key: "Enter" }, null],
    ["Ctrl+Enter confirms a multi-line box", true, { key: "Enter", ctrlKey: true }, "ravi@example.in"],
    ["Ctrl+Enter confirms one line too", false, { key: "Enter", ctrlKey: true }, "ravi@example.in"],
  ])("%s", (_, multiline, key, sent) => {
    const { box, onConfirm, onClose } = open({ multiline });
    fireEvent.change(box, { target: { value: "  ravi@example.in " } });
    fireEvent.keyDown(box, key);
    expect(onConfirm.mock.calls).toEqual(sent === null ? [] : [[sent]]);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("refuses what the check refuses, in its words, until the text changes", () => {
    const { box, onConfirm } = open({ validate: email });
    fireEvent.change(box, { target: { value: "ravi@" } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(onConfirm).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("Enter a valid e-mail address.");
    expect(box.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(box, { target: { value: "ravi@example.in" } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(onConfirm).toHaveBeenCalledWith("ravi@example.in");
  });

  it.each<[string, () => void]>([
    ["Escape in the box", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" })],
    ["Escape on a button", () => fireEvent.keyDown(screen.getByText("Cancel"), { key: "Escape" })],
    ["Cancel", () => fireEvent.click(screen.getByText("Cancel"))],
  ])("%s cancels", (_, cancel) => {
    const { onConfirm, onClose } = open();
    cancel();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("keeps focus inside the card, and a click beside it loses nothing typed", () => {
    const { box, onClose } = open();
    const send = screen.getByRole("button", { name: "Send" });
    send.focus();
    fireEvent.keyDown(send, { key: "Tab" });
    expect(document.activeElement).toBe(box);
    fireEvent.keyDown(box, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(send);
    screen.getByText("E-mail…").focus();
    expect(document.activeElement).toBe(box);
    const backdrop = document.querySelector(".modal-backdrop")!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).not.toHaveBeenCalled();
  });
});

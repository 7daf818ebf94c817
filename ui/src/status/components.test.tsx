import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BlockerNote, LIFECYCLE_OFFLINE, useCancelDialog, type LifecycleResult, type LifecycleState, type RunVerb } from "./index";
import { lifecycleState } from "../testing/rows";

afterEach(cleanup);

const STATE: LifecycleState = lifecycleState({ id: "SINV-1", name: "INV-2026-A1-7", status: "UNPAID" });

const RESULT: LifecycleResult = { id: "SINV-1", name: "INV-2026-A1-7", docstatus: 2, status: "CANCELLED" };

describe("BlockerNote", () => {
  it.each<[string, LifecycleState | null, boolean, string | null]>([
    ["no state", null, false, null],
    ["nothing in the way", STATE, false, null],
    ["a blocker", { ...STATE, actions: [], cancelBlockedBy: "A payment is linked." }, false, "A payment is linked."],
    ["a cancelled document's stale blocker", { ...STATE, docstatus: 2, cancelBlockedBy: "A payment is linked." }, false, null],
    ["blocker and closed period", { ...STATE, cancelBlockedBy: "A payment is linked.", periodClosed: "March is closed." }, false, "A payment is linked. March is closed."],
    ["the same words once", { ...STATE, cancelBlockedBy: "March is closed.", periodClosed: "March is closed." }, false, "March is closed."],
    ["offline, in place of any blocker", { ...STATE, cancelBlockedBy: "A payment is linked." }, true, LIFECYCLE_OFFLINE],
  ])("%s", (_, state, offline, text) => {
    const { container } = render(<BlockerNote state={state} offline={offline} />);
    expect(container.textContent === "" ? null : container.textContent).toBe(text);
    if (text !== null && !offline) expect(container.querySelector(".banner.warn")?.textContent).toBe(text);
  });
});

type Panel = {
  run: ReturnType<typeof vi.fn<RunVerb>>;
  onDone: ReturnType<typeof vi.fn<(r: LifecycleResult) => void>>;
  onFail: ReturnType<typeof vi.fn<(m: string) => void>>;
};

// A saved-document panel as the forms draw it: a button that opens the cancel
// dialog over the screen.
function openPanel(state: LifecycleState | null, run: RunVerb = async () => RESULT): Panel {
  const panel: Panel = { run: vi.fn(run), onDone: vi.fn(), onFail: vi.fn() };
  function Screen() {
    const cancel = useCancelDialog(
      { state, run: panel.run },
      { label: "Cancel bill", noun: "this bill", body: "Stock comes back and the bill stays for the record.", onDone: panel.onDone, onFail: panel.onFail },
    );
    return (
      <main>
        <button onClick={cancel.open}>Cancel…</button>
        <input aria-label="behind" />
        {cancel.dialog}
      </main>
    );
  }
  render(<Screen />);
  const opener = screen.getByText("Cancel…");
  opener.focus();
  fireEvent.click(opener);
  return panel;
}

const box = () => screen.getByRole("textbox", { name: /^Reason/ }) as HTMLTextAreaElement;
const confirmButton = () => screen.getByRole("button", { name: "Cancel bill" }) as HTMLButtonElement;
const dialog = () => screen.queryByRole("dialog");
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
const ctrlEnter = () => fireEvent.keyDown(box(), { key: "Enter", ctrlKey: true });
const settle = () => act(async () => {});

describe("the cancel dialog", () => {
  it("asks about the document by name, with the service's warnings, and focuses the reason box", () => {
    openPanel({ ...STATE, reasonRequired: true, cancelWarnings: ["Payment PAY-3 is reversed.", "Stock returns to Main."] });
    expect(screen.getByRole("dialog", { name: "Cancel bill INV-2026-A1-7?" })).toBeTruthy();
    expect(screen.getByText("Stock comes back and the bill stays for the record.")).toBeTruthy();
    expect([...screen.getByRole("alert").children].map((c) => c.textContent)).toEqual(["• Payment PAY-3 is reversed.", "• Stock returns to Main."]);
    expect(box().labels?.[0]?.textContent).toBe("Reason");
    expect(box().placeholder).toBe("Why is it being cancelled?");
    expect(box().getAttribute("rows")).toBe("3");
    expect(document.activeElement).toBe(box());
  });

  it("names the document by the noun when the state has no name, and the reason is optional unless required", () => {
    openPanel({ ...STATE, name: null });
    expect(screen.getByRole("dialog", { name: "Cancel bill this bill?" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(box().labels?.[0]?.textContent).toBe("Reason (optional)");
    expect(box().placeholder).toBe("Why, for the record");
  });

  it.each<[string, boolean, string, "button" | "keys", { reason?: string } | "refused"]>([
    ["a required reason of spaces is refused", true, "   ", "keys", "refused"],
    ["a required reason of spaces is refused (button)", true, "   ", "button", "refused"],
    ["a required reason is sent trimmed", true, "  wrong rate  ", "keys", { reason: "wrong rate" }],
    ["an optional reason is sent trimmed", false, " duplicate ", "button", { reason: "duplicate" }],
    ["no reason sends an empty body, not an empty reason", false, "  ", "keys", {}],
  ])("%s", async (_, reasonRequired, text, how, sent) => {
    const panel = openPanel({ ...STATE, reasonRequired });
    type(text);
    expect(confirmButton().disabled).toBe(sent === "refused");
    if (how === "keys") ctrlEnter();
    else fireEvent.click(confirmButton());
    await settle();
    if (sent === "refused") {
      expect(panel.run).not.toHaveBeenCalled();
      expect(dialog()).not.toBeNull();
      return;
    }
    expect(panel.run).toHaveBeenCalledTimes(1);
    expect(panel.run.mock.calls[0]).toEqual(["cancel", sent]);
    expect(panel.onDone).toHaveBeenCalledWith(RESULT);
    expect(panel.onFail).not.toHaveBeenCalled();
  });

  it("closes before the cancel is answered", async () => {
    let answer!: (r: LifecycleResult) => void;
    const panel = openPanel(STATE, () => new Promise((resolve) => (answer = resolve)));
    ctrlEnter();
    expect(dialog()).toBeNull();
    expect(panel.onDone).not.toHaveBeenCalled();
    answer(RESULT);
    await settle();
    expect(panel.onDone).toHaveBeenCalledWith(RESULT);
  });

  it.each<[string, unknown, string]>([
    ["the service's words", new Error("The accounting period is closed."), "The accounting period is closed."],
    ["a bridge error record", { kind: "ApiError", status: 409, message: "A payment is linked." }, "A payment is linked."],
    ["no words", new Error(""), "Could not cancel."],
    ["nothing at all", undefined, "Could not cancel."],
  ])("a failed cancel reports %s", async (_, failure, message) => {
    const panel = openPanel(STATE, () => Promise.reject(failure));
    fireEvent.click(confirmButton());
    await settle();
    expect(panel.onFail).toHaveBeenCalledWith(message);
    expect(panel.onDone).not.toHaveBeenCalled();
  });

  it.each<[string, () => void]>([
    ["Escape in the box", () => fireEvent.keyDown(box(), { key: "Escape" })],
    ["Escape on a button", () => fireEvent.keyDown(screen.getByText("Keep"), { key: "Escape" })],
    ["Keep", () => fireEvent.click(screen.getByText("Keep"))],
    [
      "a click outside the card",
      () => {
        const backdrop = document.querySelector(".modal-backdrop")!;
        fireEvent.mouseDown(backdrop);
        fireEvent.click(backdrop);
      },
    ],
  ])("%s closes without cancelling", async (_, close) => {
    const panel = openPanel(STATE);
    close();
    await settle();
    expect(dialog()).toBeNull();
    expect(panel.run).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(screen.getByText("Cancel…"));
  });

  it("stays open for a click inside the card or a press that began inside it", () => {
    openPanel(STATE);
    fireEvent.click(screen.getByRole("dialog"));
    fireEvent.mouseDown(box());
    fireEvent.click(document.querySelector(".modal-backdrop")!);
    expect(dialog()).not.toBeNull();
  });

  it("takes at most 500 characters", async () => {
    const panel = openPanel({ ...STATE, reasonRequired: true });
    expect(box().maxLength).toBe(500);
    type("x".repeat(620));
    expect(box().value).toHaveLength(500);
    ctrlEnter();
    await settle();
    expect(panel.run.mock.calls[0]?.[1]).toEqual({ reason: "x".repeat(500) });
  });

  it("keeps focus inside the card", () => {
    openPanel(STATE);
    const keep = screen.getByText("Keep");
    // Tab from the last stop wraps to the box; Shift+Tab from the box wraps to the last.
    confirmButton().focus();
    fireEvent.keyDown(confirmButton(), { key: "Tab" });
    expect(document.activeElement).toBe(box());
    fireEvent.keyDown(box(), { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(confirmButton());
    // Focus moved behind the dialog comes back to the box.
    keep.focus();
    screen.getByLabelText("behind").focus();
    expect(document.activeElement).toBe(box());
  });

  it("does not wrap to a disabled confirm button", () => {
    openPanel({ ...STATE, reasonRequired: true });
    fireEvent.keyDown(box(), { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByText("Keep"));
  });
});

import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { SavedRecord } from "../../bridge/gen";
import { SIGNED_IN, fakeTill, renderTill } from "../../testing/fake-till";
import { QuickCustomer } from ".";

afterEach(cleanup);

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const fill = (label: string, value: string) => fireEvent.change(input(label), { target: { value } });

function open(save: (p: never) => unknown) {
  const till = fakeTill({ ...SIGNED_IN, online: false }, { "records.saveQuickCustomer": save });
  const onClose = vi.fn();
  const onCreated = vi.fn();
  renderTill(till, <QuickCustomer onClose={onClose} onCreated={onCreated} />);
  return { till, onClose, onCreated };
}

describe("QuickCustomer", () => {
  it("saved offline: the form gets the customer back pending, as typed, with the GSTIN's state", async () => {
    const { till, onCreated } = open(() => ({ id: "cust-new", save: { accepted: true, queuedOnly: true, requestId: "r1" } }) satisfies SavedRecord);
    expect(screen.getByRole("dialog", { name: "New customer" })).toBeTruthy();
    expect(document.activeElement).toBe(input("Name *"));
    fill("Name *", "  Meera Traders ");
    fill("Phone", " 98450 11111 ");
    fill("GSTIN", "27aabcu9603r1zn");
    expect(input("GSTIN").value).toBe("27AABCU9603R1ZN");
    expect((screen.getByLabelText("State") as HTMLSelectElement).value).toBe("27");
    fill("Billing address", "  12 MG Road\nPune ");
    fireEvent.click(screen.getByRole("button", { name: "Add customer" }));
    await waitFor(() => expect(onCreated).toHaveBeenCalledTimes(1));
    expect(onCreated).toHaveBeenCalledWith({
      id: "cust-new",
      name: "Meera Traders",
      phone: "9845011111",
      gstin: "27AABCU9603R1ZN",
      city: null,
      stateCode: "27",
      billingAddress: "12 MG Road\nPune",
      addressCombos: [],
      pending: true,
      outstanding: null,
    });
    // The core trims, mints the id and builds the op; the dialog sends what was typed.
    expect(till.callsOf("records.saveQuickCustomer")).toEqual([
      { customer: { customerName: "  Meera Traders ", phone: " 98450 11111 ", gstin: "27AABCU9603R1ZN", stateCode: "27", city: "", billingAddress: "  12 MG Road\nPune " } },
    ]);
  });

  it("a GSTIN that cannot be right says so under its box and is not sent", () => {
    const { till } = open(() => null);
    fill("Name *", "Meera");
    fill("GSTIN", "27aabcu9603r1zm");
    const hint = "The last character of this GSTIN does not fit the rest: look for a mistyped character.";
    expect(screen.getByText(hint)).toBeTruthy();
    expect(input("GSTIN").getAttribute("aria-invalid")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Add customer" }));
    expect(document.activeElement).toBe(input("GSTIN"));
    expect(till.callsOf("records.saveQuickCustomer")).toEqual([]);
  });

  it("a chosen state stays when the GSTIN names another", () => {
    open(() => null);
    fireEvent.change(screen.getByLabelText("State"), { target: { value: "24" } });
    fill("GSTIN", "27AAB");
    expect((screen.getByLabelText("State") as HTMLSelectElement).value).toBe("24");
  });

  it.each<[string, SavedRecord["save"], string]>([
    ["the service's words", { accepted: false, queuedOnly: false, requestId: "r1", error: "A customer with this GSTIN exists." }, "A customer with this GSTIN exists."],
    ["its own words when the service gave none", { accepted: false, queuedOnly: false, requestId: "r1", error: null }, "The server refused this customer."],
  ])("a refusal shows %s and keeps the dialog open", async (_, save, text) => {
    const { onCreated, onClose } = open(() => ({ id: "c1", save }));
    fill("Name *", "Meera");
    fireEvent.click(screen.getByRole("button", { name: "Add customer" }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(onCreated).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Add customer" })).toHaveProperty("disabled", false);
  });

  it("the save after a refusal replaces the refused op; an accepted one hands the customer on", async () => {
    const answers: SavedRecord["save"][] = [
      { accepted: false, queuedOnly: false, requestId: "r1", error: "A customer with this GSTIN exists." },
      { accepted: false, queuedOnly: false, requestId: "r1", error: "Still a duplicate." },
      { accepted: true, queuedOnly: true, requestId: "r1" },
    ];
    const { till, onCreated } = open(() => ({ id: "c1", save: answers.shift()! }));
    fill("Name *", "Meera");
    const add = async (words: string | null) => {
      fireEvent.click(screen.getByRole("button", { name: "Add customer" }));
      if (words) await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(words));
    };
    await add("A customer with this GSTIN exists.");
    fill("GSTIN", "27AABCU9603R1ZN");
    await add("Still a duplicate.");
    await add(null);
    await waitFor(() => expect(onCreated).toHaveBeenCalledTimes(1));
    expect(till.callsOf("records.saveQuickCustomer").map((p) => (p as { replaces?: string }).replaces)).toEqual([undefined, "r1", "r1"]);
  });

  it.each<[string, unknown, string, string | null]>([
    ["a field the core names is marked", new BridgeError("ValidationError", "GSTIN must be 15 characters.", undefined, "gstin"), "GSTIN must be 15 characters.", "GSTIN"],
    ["the failure's message", new BridgeError("LocalDbError", "The database is locked."), "The database is locked.", null],
    ["its own words for a failure without any", new Error(""), "Could not add the customer.", null],
  ])("a failed save: %s", async (_, failure, text, marked) => {
    const { onCreated } = open(() => {
      throw failure;
    });
    fill("Name *", "Meera");
    fireEvent.click(screen.getByRole("button", { name: "Add customer" }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(onCreated).not.toHaveBeenCalled();
    const invalid = screen.queryAllByRole("textbox").filter((el) => el.getAttribute("aria-invalid") === "true");
    expect(invalid).toEqual(marked ? [input(marked)] : []);
  });

  it("a blank name is refused before anything is sent", () => {
    const { till } = open(() => null);
    fill("Name *", "   ");
    fireEvent.submit(input("Name *"));
    expect(screen.getByRole("alert").textContent).toBe("Enter the customer name.");
    expect(input("Name *").getAttribute("aria-invalid")).toBe("true");
    expect(document.activeElement).toBe(input("Name *"));
    expect(till.callsOf("records.saveQuickCustomer")).toEqual([]);
  });

  it("reads Adding… while the save runs, and Escape anywhere closes it", async () => {
    let finish!: (r: SavedRecord) => void;
    const { onClose } = open(() => new Promise<SavedRecord>((r) => (finish = r)));
    fill("Name *", "Meera");
    fireEvent.click(screen.getByRole("button", { name: "Add customer" }));
    const busy = await screen.findByRole("button", { name: "Adding…" });
    expect(busy).toHaveProperty("disabled", true);
    fireEvent.keyDown(screen.getByLabelText("City"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    await act(async () => finish({ id: "c1", save: { accepted: true, queuedOnly: false, requestId: "r1" } }));
  });
});

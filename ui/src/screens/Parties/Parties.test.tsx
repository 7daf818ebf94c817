import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BridgeError } from "../../bridge/client";
import type { CustomerInput, CustomerRow, SavedRecord } from "../../bridge/gen";
import { SIGNED_IN, type Handlers } from "../../testing/fake-till";
import { drawTill, settle, tableOfTillHeight } from "../../testing/page";
import { customerRow } from "../../testing/rows";
import { Parties } from "./Parties";
import { EMAIL_WRONG, NEEDS_GSTIN, REFUSED, SAVED, SAVED_HERE } from "./parties-model";

tableOfTillHeight("parties-table");

const row = (name: string, change: Partial<CustomerRow> = {}): CustomerRow => customerRow({ id: `id-${name}`, name, ...change });

// A till whose list is `rows` (what the core holds now) and whose save answers `save`.
async function draw(rows: () => CustomerRow[], save: (p: { customer: CustomerInput }) => unknown, extra: Handlers = {}) {
  return drawTill(
    SIGNED_IN,
    { "queries.searchCustomers": (() => rows()) as never, "records.saveCustomer": save as never, ...extra },
    <Parties />,
  );
}

const names = () =>
  screen
    .queryAllByRole("row")
    .slice(1)
    .map((r) => within(r).getAllByRole("cell")[0]!.textContent);

function openForm() {
  fireEvent.click(screen.getByRole("button", { name: "Add customer" }));
  return screen.getByRole("form", { name: "New customer" });
}
const box = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(box(label), { target: { value } });
const saveButton = () => screen.getByRole("button", { name: /^(Save customer|Saving…)$/ }) as HTMLButtonElement;

describe("the customer list", () => {
  it("lists the queued ones first, marked not synced, with — for what is missing", async () => {
    await draw(
      () => [
        row("Walk-in Ravi", { pending: true, phone: "9876512345" }),
        row("Asha Traders", { gstin: "27ABCDE1234F1Z5", city: "Pune" }),
      ],
      () => null,
    );
    expect(screen.getByRole("heading", { name: "Parties" })).toBeTruthy();
    expect(screen.getAllByRole("columnheader").map((c) => c.textContent)).toEqual(["Name", "Phone", "GSTIN", "City"]);
    const [first, second] = screen.getAllByRole("row").slice(1);
    expect(within(first!).getAllByRole("cell").map((c) => c.textContent)).toEqual(["Walk-in Ravi · not synced", "9876512345", "—", "—"]);
    expect(within(first!).getByText("· not synced", { exact: false }).className).toBe("muted");
    expect(within(second!).getAllByRole("cell").map((c) => c.textContent)).toEqual(["Asha Traders", "—", "27ABCDE1234F1Z5", "Pune"]);
    expect(screen.queryByText("No customers on this computer yet.")).toBeNull();
  });

  it("draws only the rows in view of 300, the table keeping the height of all", async () => {
    const many = Array.from({ length: 300 }, (_, i) => row(`Party ${String(i).padStart(3, "0")}`));
    await draw(() => many, () => null);
    const drawn = names();
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(60);
    expect(drawn.slice(0, 2)).toEqual(["Party 000", "Party 001"]);
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("301");
    const spacer = document.querySelector<HTMLElement>("tr.spacer")!;
    expect(parseInt(spacer.style.height, 10)).toBe((300 - drawn.length) * 37);
  });

  it("says so when this computer holds none, and when the read fails", async () => {
    await draw(() => [], () => null);
    expect(screen.getByText("No customers on this computer yet.")).toBeTruthy();
    cleanup();
    await draw(() => {
      throw new BridgeError("LocalDbError", "database is locked");
    }, () => null);
    expect(screen.getByText("No customers on this computer yet.")).toBeTruthy();
  });

  it("searches with the text and 300 rows; an answer for an older text is never drawn", async () => {
    const waiting = new Map<string, (rows: CustomerRow[]) => void>();
    const till = await draw(() => [], () => null, {
      "queries.searchCustomers": ((p: { query: string }) =>
        p.query === "" ? [row("Everyone")] : new Promise((done) => waiting.set(p.query, done))) as never,
    });
    expect(names()).toEqual(["Everyone"]);
    const search = screen.getByLabelText("Search") as HTMLInputElement;
    expect(search.placeholder).toBe("Name or phone");
    fireEvent.change(search, { target: { value: "a" } });
    fireEvent.change(search, { target: { value: "as" } });
    expect(till.callsOf("queries.searchCustomers")).toEqual([
      { query: "", limit: 300 },
      { query: "a", limit: 300 },
      { query: "as", limit: 300 },
    ]);
    await act(async () => waiting.get("as")!([row("Asha Traders")]));
    await settle();
    expect(names()).toEqual(["Asha Traders"]);
    await act(async () => waiting.get("a")!([row("Ravi Stores"), row("Asha Traders")]));
    await settle();
    expect(names()).toEqual(["Asha Traders"]);
  });

  it("reads again when a sync lands: a queued customer comes back from the mirror unmarked", async () => {
    let rows = [row("Walk-in Ravi", { pending: true })];
    const till = await draw(() => rows, () => null);
    expect(names()).toEqual(["Walk-in Ravi · not synced"]);
    rows = [row("Walk-in Ravi")];
    act(() => till.push({ lastSyncAt: "2026-12-16T10:00:00.000Z" }));
    await settle();
    expect(names()).toEqual(["Walk-in Ravi"]);
  });
});

describe("adding a customer", () => {
  it("opens on Name, types GSTIN and PAN in capitals, asks for a registered party's GSTIN, and Escape discards it", async () => {
    await draw(() => [], () => null);
    const form = openForm();
    expect(document.activeElement).toBe(box("Name"));
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    expect(box("Credit Days").value).toBe("30");
    type("Name", "Asha Traders");
    expect(saveButton().disabled).toBe(false);

    fireEvent.change(box("GST Type"), { target: { value: "REGISTERED" } });
    expect(screen.getByText(NEEDS_GSTIN)).toBeTruthy();
    expect(screen.getByLabelText("GSTIN *")).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
    type("GSTIN *", "27abcde1234f1z5");
    type("PAN", "abcde1234f");
    type("PIN Code", "302-013");
    expect([box("GSTIN *").value, box("PAN").value, box("PIN Code").value]).toEqual(["27ABCDE1234F1Z5", "ABCDE1234F", "302013"]);
    expect(screen.queryByText(NEEDS_GSTIN)).toBeNull();
    expect(saveButton().disabled).toBe(false);

    fireEvent.keyDown(box("PAN"), { key: "Escape" });
    expect(screen.queryByRole("form")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Add customer" }));
    openForm();
    expect(box("Name").value).toBe("");
    expect(form.isConnected).toBe(false);
  });

  it("points out a malformed e-mail when Save is pressed and sends nothing", async () => {
    const till = await draw(() => [], () => null);
    openForm();
    type("Name", "Asha Traders");
    type("Email", "asha@example");
    fireEvent.click(saveButton());
    await settle();
    expect(screen.getByText(EMAIL_WRONG)).toBeTruthy();
    expect(box("Email").getAttribute("aria-invalid")).toBe("true");
    expect(document.activeElement).toBe(box("Email"));
    expect(till.callsOf("records.saveCustomer")).toEqual([]);
    type("Email", "asha@example.in");
    expect(screen.queryByText(EMAIL_WRONG)).toBeNull();
  });

  it("says what the core would refuse under its box: a short phone once the box is left, a wrong GSTIN at once", async () => {
    const till = await draw(() => [], () => null);
    openForm();
    type("Name", "Asha Traders");
    const phoneWrong = "Enter a 10-digit mobile number, or a landline number with its STD code.";
    fireEvent.focus(box("Phone Number"));
    type("Phone Number", "98765");
    expect(screen.queryByText(phoneWrong)).toBeNull();
    fireEvent.blur(box("Phone Number"));
    expect(screen.getByText(phoneWrong)).toBeTruthy();
    expect(box("Phone Number").getAttribute("aria-invalid")).toBe("true");
    fireEvent.focus(box("GSTIN"));
    type("GSTIN", "27abcde1234f1z5");
    expect(screen.getByText("The last character of this GSTIN does not fit the rest: look for a mistyped character.")).toBeTruthy();
    fireEvent.click(saveButton());
    await settle();
    expect(document.activeElement).toBe(box("Phone Number"));
    expect(till.callsOf("records.saveCustomer")).toEqual([]);
    fireEvent.focus(box("Phone Number"));
    type("Phone Number", "98765 43210");
    fireEvent.blur(box("Phone Number"));
    expect(screen.queryByText(phoneWrong)).toBeNull();
  });

  it.each([
    ["offline: saved on this computer", { accepted: true, queuedOnly: true }, "warn", SAVED_HERE],
    ["online: the service applied it", { accepted: true, queuedOnly: false }, "ok", SAVED],
  ])("%s — the form empties and closes, the list is read again", async (_, save, tone, text) => {
    let rows: CustomerRow[] = [row("Asha Traders")];
    let answer!: (r: SavedRecord) => void;
    const till = await draw(() => rows, () => new Promise((done) => (answer = done)));
    openForm();
    type("Name", " Walk-in Ravi ");
    type("Phone Number", "98765 12345");
    type("Shipping Address", "Plot 4, Chakan");
    fireEvent.click(screen.getByRole("button", { name: "+ Add combination" }));
    fireEvent.change(screen.getByLabelText("Combination name"), { target: { value: "HO" } });
    fireEvent.change(screen.getByLabelText("Bill-to GSTIN"), { target: { value: "27abcde1234f1z5" } });
    // Enter in a one-line box saves, as the button does.
    fireEvent.keyDown(box("Phone Number"), { key: "Enter" });
    await settle();
    expect(saveButton().textContent).toBe("Saving…");
    expect(saveButton().disabled).toBe(true);
    // A second Enter while saving sends nothing more.
    fireEvent.keyDown(box("Name"), { key: "Enter" });
    expect(till.callsOf("records.saveCustomer")).toEqual([
      {
        customer: expect.objectContaining({
          customerName: " Walk-in Ravi ",
          phone: "98765 12345",
          gstType: "UNREGISTERED",
          shippingAddress: "Plot 4, Chakan",
          creditDays: "30",
          addressCombos: [{ name: "HO", billTo: "", billToGstin: "27ABCDE1234F1Z5", shipTo: "", shipToStateCode: "" }],
        }),
      },
    ]);

    rows = [row("Walk-in Ravi", { pending: save.queuedOnly }), ...rows];
    const reads = till.callsOf("queries.searchCustomers").length;
    await act(async () => answer({ id: "c-1", save: { requestId: "r1", ...save } }));
    expect(screen.queryByRole("form")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Add customer" }));
    const banner = screen.getByText(text);
    expect(banner.className).toBe(`banner ${tone}`);
    expect(till.callsOf("queries.searchCustomers").length).toBeGreaterThan(reads);
    expect(names()).toEqual([save.queuedOnly ? "Walk-in Ravi · not synced" : "Walk-in Ravi", "Asha Traders"]);
    openForm();
    expect(box("Name").value).toBe("");
    expect(screen.queryByLabelText("Combination name")).toBeNull();
  });

  it.each([
    ["in the service's words", "A customer with this GSTIN already exists.", "A customer with this GSTIN already exists."],
    ["in the form's own words when the service gave none", null, REFUSED],
  ])("a refusal %s keeps what was typed", async (_, error, text) => {
    await draw(() => [], () => ({ id: "c-1", save: { accepted: false, queuedOnly: false, requestId: "r1", error, parked: false } }));
    openForm();
    type("Name", "Asha Traders");
    type("City", "Pune");
    fireEvent.click(saveButton());
    await settle();
    const banner = within(screen.getByRole("form")).getByRole("alert");
    expect(banner.textContent).toBe(text);
    expect(banner.className).toBe("banner bad");
    expect([box("Name").value, box("City").value]).toEqual(["Asha Traders", "Pune"]);
    expect(saveButton().disabled).toBe(false);
    expect(screen.queryByText(SAVED_HERE)).toBeNull();
  });

  it("the save after a refusal replaces the refused op; a failure between keeps it; an accepted save clears it", async () => {
    const answers: (() => SavedRecord)[] = [
      () => ({ id: "c-1", save: { accepted: false, queuedOnly: false, requestId: "r1", error: "GSTIN taken." } }),
      () => {
        throw new BridgeError("LocalDbError", "database is locked");
      },
      () => ({ id: "c-1", save: { accepted: true, queuedOnly: true, requestId: "r1" } }),
      () => ({ id: "c-2", save: { accepted: true, queuedOnly: true, requestId: "r2" } }),
    ];
    const till = await draw(() => [], () => answers.shift()!());
    openForm();
    type("Name", "Asha Traders");
    for (const words of ["GSTIN taken.", "database is locked"]) {
      fireEvent.click(saveButton());
      await settle();
      expect(within(screen.getByRole("form")).getByRole("alert").textContent).toBe(words);
    }
    fireEvent.click(saveButton());
    await settle();
    expect(screen.getByText(SAVED_HERE)).toBeTruthy();
    openForm();
    type("Name", "Ravi Stores");
    fireEvent.click(saveButton());
    await settle();
    expect(till.callsOf("records.saveCustomer").map((p) => (p as { replaces?: string }).replaces)).toEqual([undefined, "r1", "r1", undefined]);
  });

  it("a thrown failure is said on the form and marks the field the core named", async () => {
    let failure: unknown = new BridgeError("ValidationError", "Enter the customer name.", undefined, "customerName");
    await draw(() => [], () => {
      throw failure;
    });
    openForm();
    type("Name", "Asha");
    fireEvent.click(saveButton());
    await settle();
    expect(within(screen.getByRole("form")).getAllByText("Enter the customer name.").map((e) => e.className)).toEqual([
      "banner bad",
      "field-error",
    ]);
    expect(box("Name").getAttribute("aria-invalid")).toBe("true");
    expect(document.activeElement).toBe(box("Name"));

    failure = new Error("");
    fireEvent.click(saveButton());
    await settle();
    expect(within(screen.getByRole("form")).getByText("Could not save.").className).toBe("banner bad");
    expect(box("Name").getAttribute("aria-invalid")).toBeNull();
  });
});

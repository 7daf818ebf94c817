import { describe, expect, it } from "vitest";
import type { CustomerRow, ProductRow, SaveResult } from "../../bridge/gen";
import { BridgeError } from "../../bridge/client";
import {
  QUOTATION,
  addItem,
  chooseCustomer,
  dateLabel,
  docInput,
  editLine,
  interStateOf,
  removeLine,
  resultOf,
  saveBlocker,
  settle,
  startSave,
  startState,
  untilError,
  type ComposerState,
} from "./composer-model";
import { stillHereRow } from "./still-here";
import { RAVI, RICE } from "../../testing/rows";

const TODAY = "2026-10-01";

const product = (over: Partial<ProductRow> = {}): ProductRow => ({ ...RICE, ...over });

const customer = (over: Partial<CustomerRow> = {}): CustomerRow => ({ ...RAVI, city: "Surat", stateCode: "24", ...over });

const ready = (over: Partial<ComposerState> = {}): ComposerState => ({
  ...addItem(chooseCustomer(startState(TODAY), customer()), product()),
  ...over,
});

describe("adding items", () => {
  it("a new item becomes a line from the catalogue's row", () => {
    const s = addItem(startState(TODAY), product());
    expect(s.lines).toEqual([
      {
        productId: "item-0001",
        name: "Basmati Rice 5 kg",
        sku: "GRO-0001",
        unit: "BAG",
        quantity: 1,
        rate: 118,
        discountPercent: 0,
        gstRate: 18,
        hsnCode: "1006",
        remarks: "",
        onHand: 12,
        isService: false,
        mrp: 130,
      },
    ]);
  });

  it("missing figures start at 0 and a missing HSN empty", () => {
    const [l] = addItem(startState(TODAY), product({ hsnCode: null, mrp: null, isService: true })).lines;
    expect([l?.hsnCode, l?.mrp, l?.isService]).toEqual(["", null, true]);
  });

  it("the same item twice is one line of 2; another item is a second line", () => {
    let s = addItem(startState(TODAY), product());
    s = editLine(s, 0, { rate: 100 });
    s = addItem(s, product());
    expect(s.lines.map((l) => [l.productId, l.quantity, l.rate])).toEqual([["item-0001", 2, 100]]);
    s = addItem(s, product({ id: "item-0002" }));
    expect(s.lines.map((l) => l.productId)).toEqual(["item-0001", "item-0002"]);
    expect(removeLine(s, 0).lines.map((l) => l.productId)).toEqual(["item-0002"]);
  });
});

describe("the place of supply follows the customer", () => {
  it("a customer in 24 sets 24; a hand-picked 27 stays until another customer is chosen", () => {
    let s = chooseCustomer(startState(TODAY), customer({ stateCode: "24" }));
    expect(s.placeOfSupply).toBe("24");
    s = { ...s, placeOfSupply: "27" };
    s = chooseCustomer(s, null);
    expect([s.customer, s.placeOfSupply]).toEqual([null, "27"]);
    s = chooseCustomer(s, customer({ id: "cust-0002", stateCode: "29" }));
    expect(s.placeOfSupply).toBe("29");
  });

  it("a customer with no state leaves the place as it was", () => {
    const s = chooseCustomer({ ...startState(TODAY), placeOfSupply: "27" }, customer({ stateCode: null }));
    expect(s.placeOfSupply).toBe("27");
  });

  it.each<[string | null, string, boolean | null]>([
    ["27", "27", false],
    ["27", "24", true],
    [null, "24", null],
    ["27", "", null],
  ])("company %s, place %s → inter-state %s", (company, place, inter) => {
    expect(interStateOf(company, { placeOfSupply: place })).toBe(inter);
  });
});

describe("why Save cannot be pressed", () => {
  it.each<[string, ComposerState, string | null]>([
    ["no customer", addItem(startState(TODAY), product()), "Choose a customer to save."],
    ["no customer and no line", startState(TODAY), "Choose a customer to save."],
    ["no line", chooseCustomer(startState(TODAY), customer()), "Add at least one item."],
    ["valid until before the date", ready({ untilDate: "2026-09-30" }), "Valid until cannot be before the quotation date."],
    ["valid until on the date", ready({ untilDate: TODAY }), null],
    ["valid until later", ready({ untilDate: "2026-10-31" }), null],
    ["a cleared date leaves valid until alone", ready({ docDate: "", untilDate: "2026-01-01" }), null],
  ])("%s", (_, s, reason) => {
    expect(saveBlocker(s, QUOTATION)).toBe(reason);
  });

  it("the valid-until refusal names the field", () => {
    expect(untilError({ docDate: "2026-10-01", untilDate: "2026-09-01" }, QUOTATION)).toBe("Valid until cannot be before the quotation date.");
    expect(dateLabel(QUOTATION)).toBe("Quotation date");
  });
});

describe("the document handed to the core", () => {
  it("sends every line's figures, the dates, the tax choice always, and the optional fields only when set", () => {
    const s = editLine(ready({ notes: " call first ", terms: "50% advance" }), 0, { hsnCode: "10063020", remarks: "sealed" });
    expect(docInput(s)).toEqual({
      customerId: "cust-0001",
      lines: [{ productId: "item-0001", quantity: 1, rate: 118, discountPercent: 0, gstRate: 18, hsnCode: "10063020", remarks: "sealed" }],
      notes: " call first ",
      docDate: TODAY,
      taxInclusive: false,
      termsAndConditions: "50% advance",
      placeOfSupply: "24",
    });
  });

  it("valid until when set; no place of supply when none is chosen; inclusive as true", () => {
    const s = { ...ready({ untilDate: "2026-10-15", taxInclusive: true }), placeOfSupply: "" };
    const doc = docInput(s);
    expect(doc.untilDate).toBe("2026-10-15");
    expect("placeOfSupply" in doc).toBe(false);
    expect(doc.taxInclusive).toBe(true);
  });
});

describe("a save's outcome", () => {
  const result = (over: Partial<SaveResult>): SaveResult => ({ accepted: true, queuedOnly: false, requestId: "r1", ...over });
  it.each<[string, Parameters<typeof resultOf>[0], string, string]>([
    [
      "queued",
      { kind: "result", result: result({ queuedOnly: true }) },
      "queued",
      "The quotation is saved on this computer. It reaches the office, and gets its number, when the internet is back.",
    ],
    [
      "applied",
      { kind: "result", result: result({}) },
      "ok",
      "The quotation is in the office. This window keeps no copy of a synced document — open the full app to see it.",
    ],
    ["refused", { kind: "result", result: result({ accepted: false, error: "Customer not found" }) }, "bad", "Refused: Customer not found. See the Sync tab."],
    [
      "refused with words that end their sentence",
      { kind: "result", result: result({ accepted: false, error: "Quantity must be above 0." }) },
      "bad",
      "Refused: Quantity must be above 0. See the Sync tab.",
    ],
    ["refused without words", { kind: "result", result: result({ accepted: false, error: null }) }, "bad", "Refused: unknown error. See the Sync tab."],
    ["refused with blank words", { kind: "result", result: result({ accepted: false, error: "  " }) }, "bad", "Refused: unknown error. See the Sync tab."],
    ["the save failed", { kind: "thrown", error: new BridgeError("LocalDbError", "disk I/O error") }, "bad", "disk I/O error"],
    ["the save failed without words", { kind: "thrown", error: new Error("") }, "bad", "Could not save the quotation."],
  ])("%s", (_, outcome, tone, text) => {
    expect(resultOf(outcome, QUOTATION)).toEqual({ tone, text });
  });

  it.each<[string, SaveResult, boolean]>([
    ["queued", result({ queuedOnly: true }), true],
    ["applied", result({}), true],
    ["refused", result({ accepted: false, error: "No" }), false],
  ])("%s: reset %s, the banner stays, busy cleared", (_, r, reset) => {
    const typed = startSave(ready({ docDate: "2026-09-20", untilDate: "2026-09-30", placeOfSupply: "27", taxInclusive: true, notes: "n", terms: "t" }));
    const after = settle(typed, { kind: "result", result: r }, QUOTATION, TODAY);
    expect(after.busy).toBe(false);
    expect(after.result).toEqual(resultOf({ kind: "result", result: r }, QUOTATION));
    if (reset) expect({ ...after, result: null }).toEqual(startState(TODAY));
    else expect({ ...after, result: null }).toEqual({ ...typed, busy: false, replaces: "r1" });
  });

  it("the next save after a refusal replaces the refused op until a save is accepted", () => {
    let s = settle(startSave(ready()), { kind: "result", result: result({ accepted: false, requestId: "r7", error: "No" }) }, QUOTATION, TODAY);
    expect(s.replaces).toBe("r7");
    // A failure that never reached the queue keeps it.
    s = settle(startSave(s), { kind: "thrown", error: new BridgeError("LocalDbError", "disk I/O error") }, QUOTATION, TODAY);
    expect(s.replaces).toBe("r7");
    s = settle(startSave(s), { kind: "result", result: result({ queuedOnly: true, requestId: "r7" }) }, QUOTATION, TODAY);
    expect(s.replaces).toBeNull();
  });

  it("a refusal the core names on a line or field is kept on that field until it is edited", () => {
    const typed = startSave(ready());
    const error = new BridgeError("ValidationError", "Rate cannot be negative.", undefined, "lines.0.rate");
    let s = settle(typed, { kind: "thrown", error }, QUOTATION, TODAY);
    expect(s.fault).toEqual({ field: "lines.0.rate", text: "Rate cannot be negative." });
    expect(s.lines).toEqual(typed.lines);
    s = editLine(s, 0, { remarks: "x" });
    expect(s.fault).not.toBeNull();
    s = editLine(s, 0, { rate: 5 });
    expect(s.fault).toBeNull();
  });
});

describe("a row still on this computer", () => {
  it.each<[string, Parameters<typeof stillHereRow>[0], ReturnType<typeof stillHereRow>]>([
    [
      "waiting, priced",
      { requestId: "r", customerName: "Ravi Traders", lineCount: 2, total: 1234.5, createdAt: "2026-10-01T09:15:42.123Z", status: "pending", error: null },
      { customer: "Ravi Traders", items: "2", value: "₹1,234.50", saved: "2026-10-01 14:45", stuck: false, error: null },
    ],
    [
      "stuck, no price",
      { requestId: "r", customerName: "", lineCount: 1, total: null, createdAt: "2026-10-01T23:59:00.000Z", status: "failed", error: "Customer not found" },
      { customer: "—", items: "1", value: "—", saved: "2026-10-02 05:29", stuck: true, error: "Customer not found" },
    ],
  ])("%s", (_, row, shown) => {
    expect(stillHereRow(row)).toEqual(shown);
  });
});

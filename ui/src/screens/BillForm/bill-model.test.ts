// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { ChallanDetail, CustomerCredit, GodownRow, IssuedBill, OrderLineRow, ProductBrief, SaveResult } from "../../bridge/gen";
import { MAX_GRAND_TOTAL, MAX_LINE_QUANTITY, MAX_PAID, MAX_RATE } from "../../format";
import { customerRow, productRow, RAVI, RICE } from "../../testing/rows";
import { boundCases, figureBounds, type BoundCase } from "../../testing/vectors";
import {
  addProduct,
  availableOf,
  billBoundProblems,
  billFromChallan,
  billFromOrder,
  billTotals,
  challanLines,
  challanRefusal,
  clearSource,
  customerOf,
  defaultGodownOf,
  draftTitle,
  dueFromCredit,
  duplicateLine,
  duplicateOf,
  editLine,
  emptyBill,
  errorsFromField,
  ewayPlaceholder,
  invoiceInputOf,
  issuedRefOf,
  keyAction,
  orderBanner,
  orderLines,
  paidBoxText,
  parseDraft,
  pickCustomer,
  removeLine,
  setInvoiceType,
  setLineGodown,
  shortageQuestion,
  shortfalls,
  stockHint,
  takeNewCustomer,
  typePaid,
  validateBill,
  withBoundHints,
  NO_ERRORS,
  type FocusPlace,
  type KeyAction,
  type KeyPress,
  type StockMap,
  type TotalsInput,
} from "./bill-model";
import { PAY_MODES, type BLine, type BState } from "./types";

const TODAY = "2026-12-14";
const PHONE = productRow({ id: "ph-1", name: "Phone X", sellingPrice: 10000, taxRate: 18, trackSerial: true, stockQuantity: 3 });

const bill = (over: Partial<BState> = {}): BState => ({ ...emptyBill(TODAY, "g1"), ...over });
const line = (over: Partial<BLine> = {}): BLine => ({ ...addProduct(bill(), RICE).lines[0]!, ...over });
const withLines = (...lines: Partial<BLine>[]): BState => bill({ customer: RAVI, lines: lines.map((l) => line(l)) });

// The core refuses money taken by any other mode; the form offers exactly these.
it("offers the pay modes of the shared table", () => {
  const table = JSON.parse(readFileSync(new URL("../../../../tests/vectors/bill_pay_modes.json", import.meta.url), "utf8")) as {
    payModes: { value: string; label: string }[];
  };
  expect(PAY_MODES).toEqual(table.payModes);
});

describe("the totals follow the shared case table", () => {
  const table = JSON.parse(readFileSync(new URL("../../../../tests/vectors/arithmetic.json", import.meta.url), "utf8")) as {
    billTotals: { name: string; bill: TotalsInput; expected: Record<string, number> }[];
  };
  const cases = table.billTotals;
  it("has cases", () => expect(cases.length).toBeGreaterThan(0));
  it.each(cases.map((c) => [c.name, c] as const))("%s", (_, c) => {
    const got = billTotals(c.bill);
    for (const key of ["gross", "discount", "taxable", "tax", "exempt", "total"] as const) expect(got[key], key).toBeCloseTo(c.expected[key]!, 9);
    // Rounded figures are exact: the payload and the screen print them.
    for (const key of ["grandTotal", "paidNow", "balanceDue"] as const) expect(got[key], key).toBe(c.expected[key]);
  });

  it("reads a typed amount as the core reads a number box", () => {
    const lines = [{ quantity: 1, rate: 100, gstRate: 0 }];
    expect(billTotals({ invoiceType: "CREDIT", lines, paid: " 40 " }).paidNow).toBe(40);
    expect(billTotals({ invoiceType: "CASH", lines, paid: "" }).paidNow).toBe(100);
    expect(billTotals({ invoiceType: "CASH", lines, paid: "4o" }).paidNow).toBe(0);
  });
});

describe("figures past their bounds follow the shared case table", () => {
  it("holds the core's bounds", () => {
    expect(figureBounds).toMatchObject({ lineQuantity: MAX_LINE_QUANTITY, rate: MAX_RATE, grandTotal: MAX_GRAND_TOTAL, paid: MAX_PAID });
  });
  it.each(boundCases<BoundCase & { bill: TotalsInput }>("bills"))("%s", (_, c) => {
    const first = billBoundProblems(c.bill)[0] ?? null;
    expect(first).toEqual(c.field === null ? null : { field: c.field, message: c.message });
  });
});

describe("a new bill", () => {
  it("is a cash bill of today, exclusive of tax, on the default godown, nothing typed paid", () => {
    const s = emptyBill(TODAY, "g2");
    expect(s).toMatchObject({ invoiceType: "CASH", invoiceDate: TODAY, godownId: "g2", taxInclusive: false, paid: null, payMode: "CASH", sameShipping: true, lines: [], source: null });
    expect(s.draftId).toMatch(/^[0-9a-f-]{36}$/);
    expect(emptyBill(TODAY).draftId).not.toBe(s.draftId);
  });

  it.each<[string, GodownRow[], string]>([
    ["the default", [{ id: "a", name: "A", isDefault: false, items: 0, quantity: 0 }, { id: "b", name: "B", isDefault: true, items: 0, quantity: 0 }], "b"],
    ["else the first", [{ id: "a", name: "A", isDefault: false, items: 0, quantity: 0 }], "a"],
    ["none", [], ""],
  ])("godown: %s", (_, godowns, id) => expect(defaultGodownOf(godowns)).toBe(id));
});

describe("adding items", () => {
  it("the same plain item twice is one line of 2; a serial-tracked item gets a line per add", () => {
    let s = addProduct(addProduct(bill(), RICE), RICE);
    expect(s.lines.map((l) => [l.productId, l.quantity])).toEqual([["item-0001", 2]]);
    s = addProduct(addProduct(s, PHONE), PHONE);
    expect(s.lines.map((l) => [l.productId, l.quantity])).toEqual([["item-0001", 2], ["ph-1", 1], ["ph-1", 1]]);
  });

  it("a line from a challan is never added to: the item gets a line of its own", () => {
    const s = addProduct(bill({ lines: [line({ locked: true, quantity: 4 })] }), RICE);
    expect(s.lines.map((l) => [l.quantity, l.locked])).toEqual([[4, true], [1, false]]);
  });

  it("takes the catalogue's price, tax, HSN, flags and stock; missing figures are 0", () => {
    const [l] = addProduct(bill(), RICE).lines;
    expect(l).toMatchObject({ name: "Basmati Rice 5 kg", sku: "GRO-0001", unit: "BAG", quantity: 1, rate: 118, discountPercent: 0, gstRate: 18, hsnCode: "1006", stockTotal: 12, godownId: "", serials: [], locked: false });
    const [bare] = addProduct(bill(), productRow({ hsnCode: null })).lines;
    expect([bare?.rate, bare?.gstRate, bare?.hsnCode, bare?.stockTotal]).toEqual([0, 0, "", 0]);
  });

  it("duplicate inserts a copy after the line with a new key and no serials; remove takes it out", () => {
    const s = withLines({ productId: "a", serials: ["S1"], trackSerial: true }, { productId: "b" });
    const d = duplicateLine(s, s.lines[0]!.key);
    expect(d.lines.map((l) => [l.productId, l.serials])).toEqual([["a", ["S1"]], ["a", []], ["b", []]]);
    expect(new Set(d.lines.map((l) => l.key)).size).toBe(3);
    expect(removeLine(d, s.lines[0]!.key).lines.map((l) => l.productId)).toEqual(["a", "b"]);
    const locked = withLines({ locked: true });
    expect(duplicateLine(locked, locked.lines[0]!.key)).toBe(locked);
  });

  it("a locked line keeps its quantity and serials; its rate and discount change", () => {
    const s = withLines({ locked: true, quantity: 2, serials: ["A", "B"] });
    const e = editLine(s, s.lines[0]!.key, { quantity: 9, serials: [], rate: 50, discountPercent: 5 });
    expect(e.lines[0]).toMatchObject({ quantity: 2, serials: ["A", "B"], rate: 50, discountPercent: 5 });
  });

  it("moving a line to another warehouse drops its serials", () => {
    const s = withLines({ trackSerial: true, serials: ["A"] });
    expect(setLineGodown(s, s.lines[0]!.key, "g2").lines[0]).toMatchObject({ godownId: "g2", serials: [] });
  });
});

describe("stock in the line's warehouse", () => {
  const stock: StockMap = { "item-0001": { g1: 5, g2: 1 } };
  it.each<[string, Partial<BLine>, StockMap | undefined, boolean, number]>([
    ["the bill's warehouse", {}, stock, true, 5],
    ["the line's own warehouse", { godownId: "g2" }, stock, true, 1],
    ["several warehouses, no row in this one: none", { godownId: "g3" }, stock, true, 0],
    ["one warehouse, no row: the item's total", { godownId: "g3" }, stock, false, 12],
    ["an item the map does not know: its total", { productId: "other" }, stock, true, 12],
    ["no map yet: its total", {}, undefined, true, 12],
  ])("%s", (_, l, map, several, want) => expect(availableOf(line(l), "g1", map, several)).toBe(want));

  it("short lines: beyond stock by more than a hair, never a service or a challan's line", () => {
    const s = withLines({ quantity: 5.0000000001 }, { quantity: 6, name: "Rice" }, { productId: "sv", isService: true, quantity: 99 });
    expect(shortfalls(s, stock, true).map((f) => [f.line.name, f.available])).toEqual([["Rice", 5]]);
    expect(shortfalls({ ...s, source: { kind: "challan", id: "c", number: "DC-1" } }, stock, true)).toEqual([]);
  });

  it("the question names each short line", () => {
    const s = withLines({ name: "Rice", quantity: 7.5 }, { name: "Dal", quantity: 3 });
    expect(shortageQuestion(shortfalls(s, { "item-0001": { g1: 2 } }, false))).toBe(
      "• Rice: billing 7.5, 2 in stock\n• Dal: billing 3, 2 in stock\n\nThe bill will take stock below zero; the office records the shortfall on it. Issue anyway?",
    );
  });

  it("the hover text lists every warehouse holding the item, an unknown one as Default", () => {
    const godowns: GodownRow[] = [{ id: "g1", name: "Shop", isDefault: true, items: 0, quantity: 0 }];
    expect(stockHint("item-0001", { "item-0001": { g1: 5, gx: 1.5 } }, godowns)).toBe("Shop: 5\nDefault: 1.5");
  });
});

describe("paid now", () => {
  const cash = withLines({ quantity: 4, rate: 1000, gstRate: 0 });
  it.each<[string, BState, number, number]>([
    ["cash: the whole bill", cash, 4000, 0],
    ["credit: nothing", setInvoiceType({ ...cash, paid: 500 }, "CREDIT"), 0, 4000],
    ["5000 typed on 4000: 4000", { ...cash, paid: 5000 }, 4000, 0],
    ["part paid", { ...cash, paid: 1500.5 }, 1500.5, 2499.5],
  ])("%s", (_, s, paid, balance) => {
    const t = billTotals(s);
    expect([t.paidNow, t.balanceDue]).toEqual([paid, balance]);
  });

  it.each<[string, string, number]>([
    ["5000", "5000", 5000],
    ["₹1,250.50", "1250.50", 1250.5],
    ["abc", "", 0],
    ["1.2.3", "1.2.3", 0],
  ])("typing %s keeps %s and pays %s", (raw, text, paid) => expect(typePaid(raw)).toEqual({ text, paid }));

  it("the box shows the computed amount until something is typed, then what was typed", () => {
    expect(paidBoxText(null, 368.6, "")).toBe("368.60");
    expect(paidBoxText(5000, 4000, "5000")).toBe("5000");
    expect(paidBoxText(0, 4000, "")).toBe("");
    expect(paidBoxText(12, 4000, "5000")).toBe("12");
  });
});

describe("the customer", () => {
  const credit = (days: number | null): CustomerCredit => ({ creditLimit: null, creditDays: days, outstanding: null, email: null });

  it("30 credit days on a bill of 2026-12-14 fill 2027-01-13; a due date already typed stays; 0 days fill nothing", () => {
    expect(dueFromCredit(bill(), credit(30), TODAY).dueDate).toBe("2027-01-13");
    expect(dueFromCredit(bill({ dueDate: "2027-02-01" }), credit(30), TODAY).dueDate).toBe("2027-02-01");
    expect(dueFromCredit(bill(), credit(0), TODAY).dueDate).toBe("");
  });

  it("a pick sets the place of supply, the billing address and GSTIN from the customer, and clears addresses and the due date", () => {
    const before = bill({ placeOfSupply: "29", billingAddress: "old", shippingAddress: "ship", sameShipping: false, dueDate: "2027-01-01", billingGstin: "X" });
    const c = customerRow({ id: "c2", stateCode: "24", billingAddress: "12 MG Road", gstin: "24AAACX1234A1Z5" });
    expect(pickCustomer(before, c)).toMatchObject({ customer: c, placeOfSupply: "24", billingAddress: "12 MG Road", billingGstin: "24AAACX1234A1Z5", shippingAddress: "", sameShipping: true, dueDate: "" });
    // A customer with no state leaves the place; none at all clears the GSTIN.
    expect(pickCustomer(before, customerRow({ stateCode: null })).placeOfSupply).toBe("29");
    expect(pickCustomer(before, null)).toMatchObject({ customer: null, billingGstin: "", placeOfSupply: "29", billingAddress: "" });
  });

  it("a customer added here brings the address typed in the dialog", () => {
    const c = customerRow({ id: "new", billingAddress: "Shop 4", pending: true });
    expect(takeNewCustomer(bill({ billingAddress: "x" }), c)).toMatchObject({ customer: c, billingAddress: "Shop 4" });
  });

  it("an order's or challan's customer is the local one with that id, else one made from the document", () => {
    const found = [customerRow({ id: "a", name: "Asha" }), customerRow({ id: "b", name: "Asha", city: "Pune" })];
    expect(customerOf(found, "b", { name: "Asha", phone: null })).toBe(found[1]);
    expect(customerOf(found, "z", { name: "Asha & Co", phone: "98", gstin: "27AB", billingAddress: "Lane 1" })).toEqual(
      customerRow({ id: "z", name: "Asha & Co", phone: "98", gstin: "27AB", billingAddress: "Lane 1" }),
    );
  });
});

describe("billing from a sale order", () => {
  const brief = (over: Partial<ProductBrief> = {}): ProductBrief => ({ id: "p", name: "Cable", sku: "C-1", unit: "m", trackSerial: false, isService: false, stock: 40, sellingPrice: 9, taxRate: 5, ...over });
  const ol = (productId: string, quantity: number, over: Partial<OrderLineRow> = {}): OrderLineRow => ({ productId, productName: `SO ${productId}`, quantity, rate: 10, gstRate: 18, ...over });

  it("an item's invoiced quantity is used up against its first lines first; a line with nothing left is skipped", () => {
    const lines = orderLines([ol("p", 5), ol("q", 2), ol("p", 3)], { p: 6 }, { p: brief() });
    expect(lines.map((l) => [l.productId, l.quantity])).toEqual([["q", 2], ["p", 2]]);
    expect(lines[1]).toMatchObject({ name: "Cable", sku: "C-1", unit: "m", rate: 10, gstRate: 18, discountPercent: 0, hsnCode: "", stockTotal: 40, godownId: "" });
    // Not in the catalogue: the order's own name, no stock.
    expect(lines[0]).toMatchObject({ name: "SO q", sku: null, stockTotal: 0 });
  });

  it("without the invoiced quantities the full order is offered", () => {
    expect(orderLines([ol("p", 5), ol("p", 3)], null, {}).map((l) => l.quantity)).toEqual([5, 3]);
  });

  it.each<[string, number, "checked" | "offline" | "failed", string | null]>([
    ["something left", 2, "checked", null],
    ["nothing left", 0, "checked", "Everything on SO-9 has already been billed."],
    ["offline", 0, "offline", "Offline: quantities are the full order — lower any already billed."],
    ["the check failed online", 3, "failed", "Could not check what is already billed on SO-9 — quantities are the full order; lower any already billed."],
  ])("banner: %s", (_, left, check, text) => expect(orderBanner("SO-9", left, check)?.text ?? null).toBe(text));

  it("the bill takes the order, its customer, lines and addresses; a new customer's steps run", () => {
    const c = customerRow({ id: "c9", stateCode: "24", gstin: "24X" });
    const lines = orderLines([ol("p", 1)], null, {});
    const s = billFromOrder(bill({ customer: RAVI }), { order: { id: "so9", orderNumber: "SO-9", orderDate: "2026-12-01T06:30:00.000Z" }, customer: c, lines, billingAddress: "Bill St", shippingAddress: "Dock 2" });
    // The order's date goes with it: the core tells an order removed at the office from an old one by it.
    expect(s).toMatchObject({ source: { kind: "order", id: "so9", number: "SO-9", date: "2026-12-01T06:30:00.000Z" }, customer: c, lines, billingAddress: "Bill St", sameShipping: false, shippingAddress: "Dock 2", placeOfSupply: "24", billingGstin: "24X" });
    const noShip = billFromOrder(bill(), { order: { id: "so9", orderNumber: "SO-9", orderDate: "2026-12-01" }, customer: c, lines, billingAddress: null, shippingAddress: null });
    expect([noShip.sameShipping, noShip.shippingAddress]).toEqual([true, ""]);
  });

  it("a direct bill again keeps the customer and drops the lines", () => {
    const s = { ...withLines({}), source: { kind: "order" as const, id: "so9", number: "SO-9" } };
    expect(clearSource(s)).toMatchObject({ source: null, lines: [], customer: RAVI });
  });
});

describe("billing from a delivery challan", () => {
  const challan = (over: Partial<ChallanDetail> = {}): ChallanDetail => ({
    id: "dc1",
    challanNumber: "DC-2026-0042",
    status: "DISPATCHED",
    invoiceNumber: null,
    saleOrderId: "so1",
    customerId: "c1",
    customer: { name: "Ravi Traders", phone: null, billingAddress: "Lane 1", gstin: null },
    deliveryAddress: null,
    godownId: "g2",
    items: [],
    ...over,
  });
  const item = (over: Partial<ChallanDetail["items"][number]> = {}): ChallanDetail["items"][number] => ({
    productId: "ph-1",
    productName: "Phone X",
    sku: null,
    unit: "pcs",
    quantity: 2,
    rate: 9000,
    gstRate: 12,
    hsnCode: "8517",
    trackSerial: true,
    serials: ["SN1:IMEI 3567", "SN2"],
    ...over,
  });

  it.each<[string, Partial<ChallanDetail>, string | null]>([
    ["open", {}, null],
    ["already billed", { invoiceNumber: "INV-2026-A1-0007" }, "DC-2026-0042 is already billed as INV-2026-A1-0007."],
    ["cancelled", { status: "CANCELLED" }, "DC-2026-0042 is cancelled."],
  ])("%s", (_, over, text) => expect(challanRefusal(challan(over))).toBe(text));

  it("each item is a locked line as it went out, serials cut at their first colon", () => {
    const [l] = challanLines(challan({ items: [item()] }), [], {});
    expect(l).toMatchObject({ quantity: 2, rate: 9000, gstRate: 12, hsnCode: "8517", trackSerial: true, serials: ["SN1", "SN2"], locked: true, isService: false, stockTotal: 2, godownId: "", discountPercent: 0 });
  });

  it.each<[string, Partial<ChallanDetail["items"][number]>, OrderLineRow[], Record<string, ProductBrief>, [number, number]]>([
    ["no price: the order's line", { rate: null, gstRate: null }, [{ productId: "ph-1", productName: "", quantity: 2, rate: 8500, gstRate: 18 }], {}, [8500, 18]],
    ["no price and no order line: the item's own", { rate: 0, gstRate: null }, [], { "ph-1": { id: "ph-1", name: "Phone X", sku: null, unit: null, trackSerial: true, isService: false, stock: 0, sellingPrice: 9999, taxRate: 18 } }, [9999, 18]],
    ["no price anywhere: 0, stopped before issuing", { rate: null, gstRate: null }, [], {}, [0, 0]],
    ["a price but no GST: the order's GST", { gstRate: null }, [{ productId: "ph-1", productName: "", quantity: 2, rate: 1, gstRate: 28 }], {}, [9000, 28]],
  ])("%s", (_, over, orderRows, products, [rate, gst]) => {
    const [l] = challanLines(challan({ items: [item(over)] }), orderRows, products);
    expect([l?.rate, l?.gstRate]).toEqual([rate, gst]);
  });

  it("the bill takes the challan, its godown, customer address and delivery address", () => {
    const c = customerRow({ id: "c1" });
    const s = billFromChallan(bill(), challan({ deliveryAddress: "Site 9" }), c, []);
    expect(s).toMatchObject({ source: { kind: "challan", id: "dc1", number: "DC-2026-0042" }, customer: c, godownId: "g2", billingAddress: "Lane 1", sameShipping: false, shippingAddress: "Site 9" });
    expect(billFromChallan(bill(), challan({ godownId: null }), c, []).godownId).toBe("g1");
  });
});

describe("the checks before issuing", () => {
  it.each<[string, BState, object]>([
    ["nothing", bill(), { customer: "Choose the customer — a GST invoice needs one.", items: "Add at least one item.", lines: {} }],
    ["a credit bill due before its date", { ...withLines({ key: "a" }), invoiceType: "CREDIT", dueDate: "2026-12-13" }, { dueDate: "Due date is before the invoice date.", lines: {} }],
    ["a cash bill's stale due date is not looked at", { ...withLines({ key: "a" }), dueDate: "2026-12-13" }, { lines: {} }],
    ["quantity 0", withLines({ key: "a", quantity: 0 }), { lines: { a: { quantity: "Quantity above zero." } } }],
    ["half a phone", withLines({ key: "a", trackSerial: true, quantity: 1.5 }), { lines: { a: { quantity: "Whole units for a serial-tracked item." } } }],
    ["two phones, one serial", withLines({ key: "a", trackSerial: true, quantity: 2, serials: ["S1"] }), { lines: { a: { serials: "Pick 2 serial/IMEI numbers (1 picked)." } } }],
    ["one phone, none", withLines({ key: "a", trackSerial: true, quantity: 1 }), { lines: { a: { serials: "Pick 1 serial/IMEI number (0 picked)." } } }],
    ["a challan's phones need no serials picked here", withLines({ key: "a", trackSerial: true, locked: true, quantity: 2, serials: [] }), { lines: {} }],
    ["a challan's line with no price", withLines({ key: "a", locked: true, rate: 0 }), { lines: { a: { rate: "Rate above zero — the challan carried none." } } }],
    ["a ready bill", withLines({ key: "a" }), { lines: {} }],
    [
      "99999999999 phones: the bound before the serial count",
      withLines({ key: "a", trackSerial: true, quantity: 99999999999 }),
      { total: "The bill's total must be at most ₹1,00,00,00,000.", lines: { a: { quantity: "Quantity on line 1 must be at most 10,00,000." } } },
    ],
    ["a rate past ₹10 crore on the second line", withLines({ key: "a" }, { key: "b", rate: 100000001, gstRate: 0 }), { lines: { b: { rate: "Rate on line 2 must be at most ₹10,00,00,000." } } }],
    ["paid past any bill", { ...withLines({ key: "a" }), paid: 2e9 }, { paid: "Paid now must be at most ₹1,00,00,00,000.", lines: {} }],
  ])("%s", (_, s, errors) => expect(validateBill(s, TODAY)).toEqual(errors));

  it("marks a figure past its bound as it is typed, leaving a field's own message first", () => {
    const fine = withLines({ key: "a" });
    expect(withBoundHints(NO_ERRORS, fine)).toBe(NO_ERRORS);
    const typed = withLines({ key: "a", quantity: 99999999999 }, { key: "b" });
    expect(withBoundHints(NO_ERRORS, typed)).toEqual({
      total: "The bill's total must be at most ₹1,00,00,00,000.",
      lines: { a: { quantity: "Quantity on line 1 must be at most 10,00,000." } },
    });
    const refused = { lines: { a: { quantity: "Whole units for a serial-tracked item." } } };
    expect(withBoundHints(refused, typed).lines.a).toEqual({ quantity: "Whole units for a serial-tracked item." });
  });

  it.each<[string, string | undefined, object | null]>([
    ["customerId", "customerId", { customer: "No.", lines: {} }],
    ["lines", "lines", { items: "No.", lines: {} }],
    ["a line's quantity", "lines.1.quantity", { lines: { b: { quantity: "No." } } }],
    ["bracketed", "lines[0].serials", { lines: { a: { serials: "No." } } }],
    ["a line not on the form", "lines.7.quantity", null],
    ["a field the form does not show", "ewayBillNo", null],
    ["no field", undefined, null],
  ])("the core's field %s", (_, field, errors) => {
    expect(errorsFromField(withLines({ key: "a" }, { key: "b" }), field, "No.")).toEqual(errors);
  });
});

describe("drafts", () => {
  it.each<[string, BState, string]>([
    ["no customer, one item", { ...withLines({ quantity: 1, rate: 100, gstRate: 0 }), customer: null }, "No customer · 1 item · ₹100.00"],
    ["a customer, two items", withLines({ rate: 100, gstRate: 18 }, { quantity: 2, rate: 5, gstRate: 0 }), "Ravi Traders · 2 items · ₹128.00"],
  ])("title: %s", (_, s, title) => expect(draftTitle(s, billTotals(s).grandTotal)).toBe(title));

  it("a kept draft comes back whole, its id kept; text that is not a bill gives nothing", () => {
    const s = withLines({ quantity: 3 });
    expect(parseDraft(JSON.stringify(s), TODAY)).toEqual(s);
    for (const bad of [
      "{",
      "null",
      "[]",
      '{"draftId":"x"}',
      '{"draftId":"x","lines":[{"quantity":1}]}',
      '{"draftId":"x","lines":[],"customer":"Ravi"}',
      '{"draftId":"x","lines":[],"source":{"kind":"quote","id":"q"}}',
    ])
      expect(parseDraft(bad, TODAY), bad).toBeNull();
  });

  it("an older draft missing fields takes the empty bill's", () => {
    const s = parseDraft(JSON.stringify({ draftId: "d1", lines: [{ productId: "p", quantity: 2 }] }), TODAY);
    expect(s).toMatchObject({ draftId: "d1", invoiceType: "CASH", paid: null, lines: [{ productId: "p", quantity: 2, serials: [], locked: false }] });
  });
});

describe("issuing", () => {
  it("hands the core the bill as typed; it builds, checks and numbers it", () => {
    const s: BState = {
      ...withLines({ key: "a", godownId: "g2", trackSerial: true, serials: ["S1"] }),
      draftId: "d1",
      invoiceType: "CREDIT",
      dueDate: "2027-01-13",
      salespersonId: "sp1",
      placeOfSupply: "27",
      ewayBillNo: " EW1 ",
      billingAddress: "Lane 1",
      billingGstin: "27ab",
      sameShipping: false,
      shippingAddress: "Dock",
      notes: "n",
      terms: "t",
      payMode: "UPI",
      paid: 100,
      source: { kind: "order", id: "so1", number: "SO-1" },
    };
    expect(invoiceInputOf(s)).toEqual({
      invoiceType: "CREDIT",
      invoiceDate: TODAY,
      dueDate: "2027-01-13",
      source: { kind: "order", id: "so1", number: "SO-1", date: null },
      customerId: "cust-0001",
      salespersonId: "sp1",
      placeOfSupply: "27",
      ewayBillNo: " EW1 ",
      taxInclusive: false,
      godownId: "g1",
      billingAddress: "Lane 1",
      billingGstin: "27ab",
      sameShipping: false,
      shippingAddress: "Dock",
      lines: [{ productId: "item-0001", quantity: 1, rate: 118, discountPercent: 0, gstRate: 18, hsnCode: "1006", trackSerial: true, serials: ["S1"], godownId: "g2", locked: false }],
      notes: "n",
      terms: "t",
      payMode: "UPI",
      paid: 100,
    });
    const bare = invoiceInputOf(bill());
    expect([bare.customerId, bare.dueDate, bare.source, bare.salespersonId, bare.placeOfSupply, bare.paid]).toEqual(["", null, null, null, null, null]);
  });

  const issued = (save: Partial<SaveResult>): IssuedBill => ({ requestId: "r1", invoiceNumber: "INV-2026-A1-0001", repeated: false, save: { accepted: true, queuedOnly: false, requestId: "r1", ...save } });
  it.each<[string, Partial<SaveResult>, string | null]>([
    ["applied", {}, null],
    ["queued offline", { queuedOnly: true }, null],
    ["refused with words", { accepted: false, error: "Customer not found" }, "Customer not found"],
    ["refused without words", { accepted: false, error: null }, "Refused by the server"],
  ])("issued view: %s", (_, save, refused) => {
    const s = withLines({ quantity: 2, rate: 100, gstRate: 0 });
    expect(issuedRefOf(s, issued(save), { grandTotal: 200, paidNow: 150 })).toEqual({
      requestId: "r1",
      invoiceNumber: "INV-2026-A1-0001",
      customerName: "Ravi Traders",
      total: 200,
      paid: 150,
      snapshot: s,
      refused,
    });
  });

  it("a duplicate is a new bill of today from nothing: new keys, no serials, open lines, nothing typed paid", () => {
    const snap: BState = { ...withLines({ locked: true, serials: ["A"], trackSerial: true }), invoiceDate: "2026-11-01", paid: 50, source: { kind: "challan", id: "dc", number: "DC-1" } };
    const d = duplicateOf(snap, TODAY);
    expect(d).toMatchObject({ invoiceDate: TODAY, source: null, paid: null, customer: RAVI });
    expect(d.draftId).not.toBe(snap.draftId);
    expect(d.lines[0]).toMatchObject({ serials: [], locked: false, productId: "item-0001" });
    expect(d.lines[0]!.key).not.toBe(snap.lines[0]!.key);
  });

  it.each<[number, boolean | null, string]>([
    [50000, true, "Usually needed above ₹50,000 inter-state"],
    [49999.99, true, "Optional"],
    [90000, false, "Optional"],
    [90000, null, "Optional"],
  ])("e-way bill hint at %s, inter-state %s", (total, inter, text) => expect(ewayPlaceholder(total, inter)).toBe(text));
});

describe("keys", () => {
  const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({ key, ctrl: false, meta: false, shift: false, alt: false, ...mods });
  const at = (kind: FocusPlace["kind"], within: FocusPlace["within"] = "form", modalOpen = false): FocusPlace => ({ kind, within, modalOpen });
  it.each<[string, KeyPress, FocusPlace, KeyAction]>([
    ["Ctrl+S anywhere keeps a draft", press("s", { ctrl: true }), at("other", "outside"), "saveDraft"],
    ["Cmd+S too, in a picker too", press("S", { meta: true, shift: true }), at("text", "picker"), "saveDraft"],
    ["Ctrl+Enter issues, even in a picker", press("Enter", { ctrl: true }), at("text", "picker"), "issue"],
    ["Cmd+Enter issues", press("Enter", { meta: true }), at("button"), "issue"],
    ["Esc on the form cancels", press("Escape"), at("text"), "cancel"],
    ["Esc with the focus nowhere cancels", press("Escape"), at("other", "outside"), "cancel"],
    ["Esc in the serial box cancels", press("Escape"), at("text", "serials"), "cancel"],
    ["Esc in a box off the form is that box's", press("Escape"), at("text", "outside"), null],
    ["Esc in a picker is the picker's", press("Escape"), at("text", "picker"), null],
    ["nothing while a dialog is open", press("Escape"), at("text", "form", true), null],
    ["not even Ctrl+Enter under a dialog", press("Enter", { ctrl: true }), at("text", "form", true), null],
    ["Enter in a text box moves on", press("Enter"), at("text"), "nextField"],
    ["Enter on a choice moves on", press("Enter"), at("choice"), "nextField"],
    ["not in a multi-line box", press("Enter"), at("multiline"), null],
    ["not on a button", press("Enter"), at("button"), null],
    ["not on a tick box", press("Enter"), at("tick"), null],
    ["not in a picker", press("Enter"), at("text", "picker"), null],
    ["not in the serial box", press("Enter"), at("text", "serials"), null],
    ["not with Shift", press("Enter", { shift: true }), at("text"), null],
    ["not while composing", press("Enter", { composing: true }), at("text"), null],
    ["Ctrl+Alt+S is not a save", press("s", { ctrl: true, alt: true }), at("text"), null],
    ["a plain s is typing", press("s"), at("text"), null],
  ])("%s", (_, k, place, action) => expect(keyAction(k, place)).toBe(action));
});

import { describe, expect, it } from "vitest";
import { holdFigure, lineFieldOf, lineView, statePill, STATE_OPTIONS, stockPill, totalsRows, type DocLine } from ".";

const line = (over: Partial<DocLine> = {}): DocLine => ({
  productId: "p1",
  name: "Basmati Rice 5 kg",
  sku: "GRO-0001",
  unit: "BAG",
  quantity: 1,
  rate: 118,
  discountPercent: 0,
  gstRate: 18,
  hsnCode: "1006",
  remarks: "",
  onHand: 10,
  isService: false,
  mrp: null,
  ...over,
});

describe("a line as the table shows it", () => {
  it.each<[string, boolean, string, string, string]>([
    ["inclusive: the rate already holds the GST", true, "₹0.00", "₹18.00", "₹100.00"],
    ["exclusive: GST on top", false, "₹0.00", "₹21.24", "₹118.00"],
  ])("%s", (_, inclusive, disc, tax, amount) => {
    const v = lineView(line(), 0, inclusive);
    expect([v.discAmt, v.taxAmt, v.amount]).toEqual([disc, tax, amount]);
  });

  it("discount amount and net after discount, numbered from 1", () => {
    const v = lineView(line({ quantity: 3, rate: 100, discountPercent: 10 }), 2, false);
    expect([v.number, v.discAmt, v.taxAmt, v.amount]).toEqual([3, "₹30.00", "₹48.60", "₹270.00"]);
  });

  it.each<[string, Partial<DocLine>, string | null, string]>([
    ["SKU and MRP", { mrp: 149 }, "GRO-0001 · MRP ₹149.00", "BAG"],
    ["SKU alone when the MRP is zero", { mrp: 0 }, "GRO-0001", "BAG"],
    ["nothing without a SKU", { sku: null, mrp: 149 }, null, "BAG"],
    ["a dash for no unit", { unit: null }, "GRO-0001", "—"],
  ])("under the name: %s", (_, over, detail, unit) => {
    const v = lineView(line(over), 0, false);
    expect([v.detail, v.unit]).toEqual([detail, unit]);
  });

  it.each<[string, Partial<DocLine>, string | null]>([
    ["more than on hand", { quantity: 4, onHand: 2.5 }, "only 2.5 on hand at last sync"],
    ["exactly what is on hand", { quantity: 3, onHand: 3 }, null],
    ["nothing on hand", { quantity: 1, onHand: 0 }, "only 0 on hand at last sync"],
    ["a service never runs short", { quantity: 9, onHand: 0, isService: true }, null],
  ])("the stock warning: %s", (_, over, pill) => {
    expect(stockPill(line(over))).toBe(pill);
  });
});

describe("typed figures are held to their meaning", () => {
  it.each<[Parameters<typeof holdFigure>[0], number, number]>([
    ["quantity", -3, 0],
    ["quantity", 2.5, 2.5],
    ["quantity", 1500, 1500],
    ["rate", -0.01, 0],
    ["rate", Number.NaN, 0],
    ["discountPercent", 150, 100],
    ["discountPercent", -5, 0],
    ["gstRate", 100.5, 100],
    ["gstRate", 18, 18],
  ])("%s %d → %d", (field, typed, held) => {
    expect(holdFigure(field, typed)).toBe(held);
  });

});

describe("the totals box", () => {
  const lines = [line({ quantity: 3, rate: 100, discountPercent: 10 }), line({ productId: "p2", rate: 50, gstRate: 0 })];
  it.each<[string, boolean | null, [string, string][]]>([
    ["unknown: one Tax row", null, [["Subtotal", "₹350.00"], ["Discount", "- ₹30.00"], ["Tax", "₹48.60"], ["Total", "₹368.60"]]],
    ["inter-state: IGST", true, [["Subtotal", "₹350.00"], ["Discount", "- ₹30.00"], ["IGST", "₹48.60"], ["Total", "₹368.60"]]],
    [
      "intra-state: CGST and SGST halves",
      false,
      [["Subtotal", "₹350.00"], ["Discount", "- ₹30.00"], ["CGST", "₹24.30"], ["SGST", "₹24.30"], ["Total", "₹368.60"]],
    ],
  ])("%s", (_, inter, rows) => {
    const shown = totalsRows(lines, false, inter);
    expect(shown.map((r) => [r.key, r.value])).toEqual(rows);
    expect(shown.filter((r) => r.grand).map((r) => r.key)).toEqual(["Total"]);
  });

  it.each<[string, boolean, string, string, string]>([
    ["inclusive 1 × 118 at 18 %", true, "₹100.00", "₹18.00", "₹118.00"],
    ["exclusive 1 × 118 at 18 %", false, "₹118.00", "₹21.24", "₹139.24"],
  ])("%s: no Discount row when there is none", (_, inclusive, sub, tax, total) => {
    expect(totalsRows([line()], inclusive, null).map((r) => [r.key, r.value])).toEqual([
      ["Subtotal", sub],
      ["Tax", tax],
      ["Total", total],
    ]);
  });

  it("halves of an odd paisa are each rounded on show", () => {
    const rows = totalsRows([line({ quantity: 1, rate: 1, gstRate: 5 })], false, false);
    expect(rows.filter((r) => r.key === "CGST" || r.key === "SGST").map((r) => r.value)).toEqual(["₹0.03", "₹0.03"]);
  });
});

describe("the state of supply", () => {
  it.each<[boolean | null, ReturnType<typeof statePill>]>([
    [true, { text: "Inter-state · IGST", tone: "plain" }],
    [false, { text: "Intra-state · CGST + SGST", tone: "ok" }],
    [null, null],
  ])("inter-state %s → %j", (inter, pill) => {
    expect(statePill(inter)).toEqual(pill);
  });

  it("offers the empty choice first and every state by its two-digit code", () => {
    expect(STATE_OPTIONS[0]).toEqual({ value: "", label: "Select state…" });
    expect(STATE_OPTIONS.find((o) => o.value === "27")?.label).toBe("27 — Maharashtra");
    expect(STATE_OPTIONS.slice(1).every((o) => /^\d{2}$/.test(o.value))).toBe(true);
  });
});

describe("a field the core refused on a line", () => {
  it.each<[string | undefined, ReturnType<typeof lineFieldOf>]>([
    ["lines.2.rate", { index: 2, field: "rate" }],
    ["lines[0].gstRate", { index: 0, field: "gstRate" }],
    ["untilDate", null],
    [undefined, null],
  ])("%s", (field, at) => {
    expect(lineFieldOf(field)).toEqual(at);
  });
});

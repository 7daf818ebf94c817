import { describe, expect, it } from "vitest";
import type { SaveResult, StockRow, StockSummaryRow } from "../../bridge/gen";
import {
  CHOOSE_GODOWN,
  COUNT_HINT,
  NO_COUNTS,
  REASONS,
  REFUSED,
  SAVE_FAILED,
  canSaveCount,
  countButton,
  countInput,
  countOutcome,
  countable,
  countWrong,
  countedLines,
  difference,
  failureText,
  godownChoices,
  hiddenCounts,
  hiddenNote,
  onHand,
  reasonLabel,
  saveLabel,
  somethingTyped,
  totals,
  withCount,
  wrongNote,
  type Counts,
} from "./stock-model";
import { stockRow, stockSummaryRow } from "../../testing/rows";
import { boundCases, type BoundCase } from "../../testing/vectors";

const sheetRow = stockRow;

const summary = (value: number, change: Partial<StockSummaryRow> = {}): StockSummaryRow =>
  stockSummaryRow({ productId: `p-${value}`, costPrice: value, value, ...change });

const typed = (...entries: [StockRow, string][]): Counts => entries.reduce((c, [row, text]) => withCount(c, row, text), NO_COUNTS);

describe("the stock view", () => {
  it("offers every godown after All godowns", () => {
    expect(godownChoices([{ id: "g1", name: "Main shop", isDefault: true, items: 3, quantity: 9 }])).toEqual([
      { value: "", label: "All godowns" },
      { value: "g1", label: "Main shop" },
    ]);
  });

  it("counts the rows and sums their value to the paisa", () => {
    // 0.1 + 0.2 summed as floats would be 0.30000000000000004.
    expect(totals([summary(0.1), summary(0.2), summary(150000)])).toEqual({ items: "3 items", value: "₹1,50,000.30 at cost" });
    expect(totals([])).toEqual({ items: "0 items", value: "₹0.00 at cost" });
    expect(totals([summary(12)]).items).toBe("1 item");
  });

  it.each([
    [false, "", { label: "Physical count", title: CHOOSE_GODOWN, disabled: true }],
    [false, "g1", { label: "Physical count", title: COUNT_HINT, disabled: false }],
    [true, "g1", { label: "Cancel count", title: COUNT_HINT, disabled: false }],
  ])("the count button (open %s, godown %j)", (open, godown, expected) => {
    expect(countButton(open, godown)).toEqual(expected);
  });

  it.each([
    [{ quantity: 2, unit: "pcs", low: true }, { low: true, figure: "2", unit: "pcs" }],
    [{ quantity: 12.5, unit: "kg", low: false }, { low: false, figure: "12.5", unit: "kg" }],
    [{ quantity: 0, unit: null, low: false }, { low: false, figure: "0", unit: "" }],
  ])("on hand of %j", (row, expected) => {
    expect(onHand(row)).toEqual(expected);
  });

  it("shows the reasons in lower case with spaces, in the service's order", () => {
    expect(REASONS.map(reasonLabel)).toEqual(["stock take", "reconciliation", "damage", "theft loss", "expiry", "correction", "other"]);
  });
});

describe("the count sheet", () => {
  const ten = sheetRow("Cable", 10);

  it("leaves serial-tracked items out", () => {
    expect(countable([ten, sheetRow("Phone", 4, { trackSerial: true })])).toEqual([ten]);
  });

  it.each([
    ["", "blank"],
    [".", "blank"],
    ["10", "matches"],
    ["10.000", "matches"],
    ["12", "+2"],
    ["7", "-3"],
    ["10.25", "+0.25"],
  ])("a count of %j against 10 shows %s", (text, shown) => {
    const d = difference(typed([ten, text]).get(ten.productId));
    expect(d.kind === "off" ? d.text : d.kind).toBe(shown);
  });

  it("refuses a count below 0 in words, beside the box and by the save button, shown or hidden", () => {
    const b = sheetRow("Battery", 8);
    const c = typed([ten, "-5"], [b, "6"]);
    expect(difference(c.get(ten.productId))).toEqual({ kind: "wrong", text: "A count cannot be below 0." });
    expect(countInput({ godownId: "g1", reason: "STOCK_TAKE", notes: "" }, c, [b])?.lines.map((l) => l.countedQty)).toEqual([6, -5]);
    expect(canSaveCount(c, false)).toBe(false);
    expect(wrongNote(c)).toBe(`A count cannot be below 0; mend ${ten.name} to save.`);
    // Mended: it saves, and the 0 it now holds is a count.
    const mended = withCount(c, ten, "0");
    expect(canSaveCount(mended, false)).toBe(true);
    expect(wrongNote(mended)).toBeNull();
    // A lone minus is not a count yet.
    expect(difference(typed([ten, "-"]).get(ten.productId))).toEqual({ kind: "blank" });
  });

  it("matches on quantities kept to three places", () => {
    const third = sheetRow("Rice", 0.3);
    expect(difference(typed([third, "0.3"]).get(third.productId))).toEqual({ kind: "matches" });
    expect(difference(typed([third, "0.301"]).get(third.productId))).toEqual({ kind: "off", text: "+0.001" });
  });

  it("counts against the quantity shown when the count was typed", () => {
    const first = typed([ten, "12"]);
    // A sync lands meanwhile and the sheet now says 9: the count stays made against 10...
    const later = { ...ten, quantity: 9 };
    expect(countedLines(first, [later])[0]).toMatchObject({ text: "12", against: 10 });
    // ...until it is typed again, against what the sheet shows then.
    expect(countedLines(withCount(first, later, "11"), [later])[0]).toMatchObject({ text: "11", against: 9 });
  });

  it("forgets a box emptied after typing", () => {
    const c = typed([ten, "12"], [ten, ""]);
    expect(countedLines(c, [ten])).toEqual([]);
    expect(canSaveCount(c, false)).toBe(false);
    expect(somethingTyped(c, "  ")).toBe(false);
  });
});

describe("counts past their bound, as the core refuses them", () => {
  it.each(boundCases<BoundCase & { counts: number[] }>("counts"))("%s", (_, c) => {
    const rows = c.counts.map((_, i) => sheetRow(`Item ${i + 1}`, 4));
    const counts = typed(...rows.map((r, i): [StockRow, string] => [r, String(c.counts[i])]));
    const lines = countedLines(counts, rows);
    const first = lines.findIndex((l) => countWrong(l) !== null);
    expect(first < 0 ? null : { field: `lines.${first}.countedQty`, message: countWrong(lines[first]) }).toEqual(
      c.field === null ? null : { field: c.field, message: c.message },
    );
    expect(canSaveCount(counts, false)).toBe(c.field === null);
  });

  it("names the items each fault stops, a sentence a fault", () => {
    const [a, b, d] = ["Adaptor", "Battery", "Cable"].map((name) => sheetRow(name, 4));
    const c = typed([a!, "-1"], [b!, "99999999999"], [d!, "20000000"]);
    expect(wrongNote(c)).toBe("A count cannot be below 0; mend Adaptor to save. A count must be at most 1,00,00,000; mend Battery, Cable to save.");
  });
});

describe("counts hidden by the search", () => {
  const a = sheetRow("Adaptor", 5, { sku: "AD-1" });
  const b = sheetRow("Battery", 8);
  const c = sheetRow("Charger", 0);
  // Typed in this order: Charger, then Adaptor (both on show), then the
  // search narrows to Battery and it is counted too.
  const counts = typed([c, "3"], [a, "5"], [b, "6"]);

  it("keeps and saves them, after the ones on show", () => {
    expect(countedLines(counts, [b]).map((l) => l.name)).toEqual(["Battery", "Charger", "Adaptor"]);
    expect(hiddenCounts(counts, [b]).map((l) => l.name)).toEqual(["Charger", "Adaptor"]);
    const input = countInput({ godownId: "g1", reason: "DAMAGE", notes: "  shelf 4 " }, counts, [b]);
    expect(input).toEqual({
      reason: "DAMAGE",
      godownId: "g1",
      notes: "shelf 4",
      lines: [
        { productId: "p-Battery", countedQty: 6, countedAgainstQty: 8 },
        { productId: "p-Charger", countedQty: 3, countedAgainstQty: 0 },
        { productId: "p-Adaptor", countedQty: 5, countedAgainstQty: 5 },
      ],
    });
  });

  it("keeps the sheet's order for the rows on show", () => {
    expect(countedLines(counts, [a, b, c]).map((l) => l.name)).toEqual(["Adaptor", "Battery", "Charger"]);
    expect(hiddenCounts(counts, [a, b, c])).toEqual([]);
  });

  it.each([
    [1, 0, false, "Save count (1 line)"],
    [0, 0, false, "Save count (0 lines)"],
    [3, 0, false, "Save count (3 lines)"],
    [5, 2, false, "Save count (5 lines, 2 not shown)"],
    [1, 1, false, "Save count (1 line, 1 not shown)"],
    [5, 2, true, "Saving…"],
  ])("%i lines, %i hidden, busy %s: %s", (total, hidden, busy, label) => {
    expect(saveLabel(total, hidden, busy)).toBe(label);
  });

  it("names the hidden ones under the sheet", () => {
    expect(hiddenNote(hiddenCounts(counts, [b]))).toBe("2 counted but not shown by the search, and saved with the rest: Charger, Adaptor.");
    expect(hiddenNote(hiddenCounts(counts, [a, b]))).toBe("Counted but not shown by the search, and saved with the rest: Charger.");
    expect(hiddenNote([])).toBeNull();
  });

  it("hands nothing to save with nothing counted, and leaves blank notes out", () => {
    expect(countInput({ godownId: "g1", reason: "STOCK_TAKE", notes: "" }, typed([a, "."]), [a])).toBeNull();
    expect(countInput({ godownId: "g1", reason: "STOCK_TAKE", notes: " " }, typed([a, "0"]), [a])).toEqual({
      reason: "STOCK_TAKE",
      godownId: "g1",
      notes: null,
      lines: [{ productId: "p-Adaptor", countedQty: 0, countedAgainstQty: 5 }],
    });
  });
});

describe("the outcome of a save", () => {
  const result = (change: Partial<SaveResult>): SaveResult => ({ accepted: true, queuedOnly: false, requestId: "r-1", ...change });

  it.each([
    [result({ queuedOnly: true }), 2, { kind: "accepted", tone: "warn", text: "2 lines saved on this computer. They will apply when the internet is back." }],
    [result({}), 3, { kind: "accepted", tone: "ok", text: "3 lines counted." }],
    [result({ queuedOnly: true }), 1, { kind: "accepted", tone: "warn", text: "1 line saved on this computer. It will apply when the internet is back." }],
    [result({}), 1, { kind: "accepted", tone: "ok", text: "1 line counted." }],
    [result({ accepted: false, error: "Godown is closed." }), 1, { kind: "refused", text: "Godown is closed.", requestId: "r-1" }],
    [result({ accepted: false, error: " " }), 1, { kind: "refused", text: REFUSED, requestId: "r-1" }],
  ])("%j", (saved, n, expected) => {
    expect(countOutcome(saved, n)).toEqual(expected);
  });

  it("words a failure, with its own sentence when it came with none", () => {
    expect(failureText({ kind: "DbError", message: "The disk is full." })).toBe("The disk is full.");
    expect(failureText(new Error(""))).toBe(SAVE_FAILED);
  });
});

// The stock screen's rules: the godown choice, the figures over the table,
// the count button, how a row's stock reads, and the physical count — what
// has been counted, what each count differs by, what the core is handed and
// what the counter is told afterwards. The core stamps the moment of saving
// and builds the `stock.count` payload; this file decides its lines.
import type { GodownRow, SaveResult, StockCountInput, StockRow, StockSummaryRow } from "../../bridge/gen";
import { errorWords, refusalText } from "../../data";
import { counted, money, qty } from "../../format";
import { countFault } from "../doc-kit/field-checks";

// ---- the stock view ----

export const STOCK_LIMIT = 5000;
export const SHEET_LIMIT = 60;

export const ALL_GODOWNS = "All godowns";

export interface Choice {
  value: string; // "" is every godown
  label: string;
}

export const godownChoices = (godowns: readonly GodownRow[]): Choice[] => [
  { value: "", label: ALL_GODOWNS },
  ...godowns.map((g) => ({ value: g.id, label: g.name })),
];

export interface Totals {
  items: string;
  value: string;
}

export function totals(rows: readonly StockSummaryRow[]): Totals {
  // Summed in paise so that a few thousand rows add up to the rupee shown.
  const paise = rows.reduce((sum, r) => sum + Math.round((Number.isFinite(r.value) ? r.value : 0) * 100), 0);
  return { items: counted(rows.length, "item"), value: `${money(paise / 100)} at cost` };
}

export const COUNT_TITLE = "Physical count";
export const CANCEL_COUNT = "Cancel count";
export const COUNT_HINT = "Count what is physically on the shelf";
export const CHOOSE_GODOWN = "Choose a godown to count in";

export interface CountButton {
  label: string;
  title: string;
  disabled: boolean;
}

export function countButton(open: boolean, godownId: string): CountButton {
  const chosen = godownId !== "";
  return { label: open ? CANCEL_COUNT : COUNT_TITLE, title: chosen ? COUNT_HINT : CHOOSE_GODOWN, disabled: !chosen };
}

// A text cell of the table: "—" for nothing.
export const dash = (value: string | null | undefined): string => (value && value.trim() !== "" ? value : "—");

export interface OnHand {
  // Drawn as a red pill holding the figure and the unit.
  low: boolean;
  figure: string;
  unit: string; // "" when the item has none
}

export const onHand = (row: Pick<StockSummaryRow, "quantity" | "unit" | "low">): OnHand => ({
  low: row.low,
  figure: qty(row.quantity),
  unit: row.unit?.trim() ?? "",
});

// ---- the physical count ----

export const REASONS = ["STOCK_TAKE", "RECONCILIATION", "DAMAGE", "THEFT_LOSS", "EXPIRY", "CORRECTION", "OTHER"] as const;
export type Reason = (typeof REASONS)[number];

export const reasonLabel = (reason: Reason): string => reason.replace(/_/g, " ").toLowerCase();

export const NOTHING_COUNTABLE = "Nothing countable here. Serial-tracked items are counted by scanning, not by quantity.";
export const NOTHING_TO_SHOW = "Nothing to show.";

// Serial-tracked items are counted by scanning units; the service refuses a
// count of them by quantity.
export const countable = (rows: readonly StockRow[]): StockRow[] => rows.filter((r) => !r.trackSerial);

// One item's box as typed, and what it was counted against. The item's name
// and unit are kept so that it can be named and saved while the panel's
// search hides it.
export interface Counted {
  productId: string;
  name: string;
  sku: string | null;
  unit: string | null;
  text: string;
  // The godown's quantity as the sheet showed it when the count was typed.
  against: number;
}

// The boxes not empty, by item id, in the order first typed in.
export type Counts = ReadonlyMap<string, Counted>;
export const NO_COUNTS: Counts = new Map();

// A box is a count once it holds a digit ("." alone is not one yet).
export const isCount = (c: Counted | undefined): c is Counted => c !== undefined && /\d/.test(c.text);

// The box of `row` now reads `text`; an emptied box is forgotten. A count is
// made against what the sheet shows at the moment it is typed.
export function withCount(counts: Counts, row: StockRow, text: string): Counts {
  const next = new Map(counts);
  if (text === "") {
    next.delete(row.productId);
    return next;
  }
  // A Map keeps an item typed over in its first place.
  next.set(row.productId, {
    productId: row.productId,
    name: row.name,
    sku: row.sku,
    unit: row.unit,
    text,
    against: row.quantity,
  });
  return next;
}

export const countedQty = (c: Counted): number => Number(c.text);

// A count the core would refuse (below 0, or past its bound), as it words it; null when it can stand.
export const countWrong = (c: Counted | undefined): string | null => (isCount(c) ? (countFault(countedQty(c))?.text ?? null) : null);

export type Difference = { kind: "blank" } | { kind: "matches" } | { kind: "off"; text: string } | { kind: "wrong"; text: string };

// Three decimals, as quantities are kept: 0.1 + 0.2 counted against 0.3 matches.
const milli = (n: number): number => Math.round(n * 1000);

export function difference(c: Counted | undefined): Difference {
  if (!isCount(c)) return { kind: "blank" };
  const wrong = countWrong(c);
  if (wrong !== null) return { kind: "wrong", text: wrong };
  const d = milli(countedQty(c)) - milli(c.against);
  if (d === 0) return { kind: "matches" };
  return { kind: "off", text: `${d > 0 ? "+" : ""}${qty(d / 1000)}` };
}

export const DIFFERENCE_BLANK = "—";
export const MATCHES = "matches";

// The counted lines in the sheet's order: those on show first, then those the
// search hides, in the order they were counted. Every one is saved: a count
// typed and then hidden by a search is still a count made.
export function countedLines(counts: Counts, shown: readonly StockRow[]): Counted[] {
  const onShow = new Set<string>();
  const lines: Counted[] = [];
  for (const row of shown) {
    const c = counts.get(row.productId);
    onShow.add(row.productId);
    if (isCount(c)) lines.push(c);
  }
  for (const c of counts.values()) if (!onShow.has(c.productId) && isCount(c)) lines.push(c);
  return lines;
}

export const hiddenCounts = (counts: Counts, shown: readonly StockRow[]): Counted[] => {
  const onShow = new Set(shown.map((r) => r.productId));
  return [...counts.values()].filter((c) => !onShow.has(c.productId) && isCount(c));
};

export function saveLabel(total: number, hidden: number, busy: boolean): string {
  if (busy) return "Saving…";
  const lines = counted(total, "line");
  return hidden > 0 ? `Save count (${lines}, ${hidden} not shown)` : `Save count (${lines})`;
}

// Said under the sheet while the search hides counted items.
export function hiddenNote(hidden: readonly Counted[]): string | null {
  if (hidden.length === 0) return null;
  const names = hidden.map((c) => c.name).join(", ");
  return hidden.length === 1
    ? `Counted but not shown by the search, and saved with the rest: ${names}.`
    : `${hidden.length} counted but not shown by the search, and saved with the rest: ${names}.`;
}

// The counted items whose count cannot be saved, shown or hidden by the search.
const wrongCounts = (counts: Counts): Counted[] => [...counts.values()].filter((c) => countWrong(c) !== null);

// Said beside the save button while counts the core would refuse stop it,
// a sentence for each fault, naming the items that have it.
export function wrongNote(counts: Counts): string | null {
  const byFault = new Map<string, string[]>();
  for (const c of wrongCounts(counts)) {
    const fault = countWrong(c) ?? "";
    byFault.set(fault, [...(byFault.get(fault) ?? []), c.name]);
  }
  if (byFault.size === 0) return null;
  return [...byFault].map(([fault, names]) => `${fault.replace(/\.$/, "")}; mend ${names.join(", ")} to save.`).join(" ");
}

export const canSaveCount = (counts: Counts, busy: boolean): boolean =>
  !busy && [...counts.values()].some(isCount) && wrongCounts(counts).length === 0;

export interface CountForm {
  godownId: string;
  reason: Reason;
  notes: string;
}

// What `records.saveStockCount` is handed; null with nothing counted.
export function countInput(form: CountForm, counts: Counts, shown: readonly StockRow[]): StockCountInput | null {
  const counted = countedLines(counts, shown);
  if (counted.length === 0) return null;
  const notes = form.notes.trim();
  return {
    reason: form.reason,
    godownId: form.godownId,
    notes: notes === "" ? null : notes,
    lines: counted.map((c) => ({ productId: c.productId, countedQty: countedQty(c), countedAgainstQty: c.against })),
  };
}

// Whether closing the panel would throw something typed away.
export const somethingTyped = (counts: Counts, notes: string): boolean => counts.size > 0 || notes.trim() !== "";

export const DISCARD_COUNT = "Close the count? The counts typed here have not been saved and will be lost.";
export const DISCARD_FOR_GODOWN = "Change the godown? The counts typed for this godown have not been saved and will be lost.";

// ---- saving ----

export const REFUSED = "The server refused this count.";
export const SAVE_FAILED = "Could not save the count.";

export const savedHere = (n: number): string =>
  `${counted(n, "line")} saved on this computer. ${n === 1 ? "It" : "They"} will apply when the internet is back.`;
export const applied = (n: number): string => `${counted(n, "line")} counted.`;

export type CountOutcome =
  // The panel closes; the banner goes above the stock list.
  | { kind: "accepted"; tone: "ok" | "warn"; text: string }
  // The panel keeps its counts; the refused op is replaced by the next save.
  | { kind: "refused"; text: string; requestId: string };

export function countOutcome(result: SaveResult, lineCount: number): CountOutcome {
  if (!result.accepted) return { kind: "refused", text: refusalText(result, REFUSED), requestId: result.requestId };
  return result.queuedOnly
    ? { kind: "accepted", tone: "warn", text: savedHere(lineCount) }
    : { kind: "accepted", tone: "ok", text: applied(lineCount) };
}

export const failureText = (error: unknown): string => errorWords(error, SAVE_FAILED).text;

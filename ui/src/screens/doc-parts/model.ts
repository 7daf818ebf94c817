// What the quotation's line table, tax totals and state-of-supply picker show,
// as plain data: the components only draw it.
import { INDIAN_STATES, docTotals, lineMath, money, qty, stateLabel } from "../../format";

// One priced line of the quotation composer.
export interface DocLine {
  productId: string;
  name: string; // as the item was named when the line was added
  sku: string | null;
  unit: string | null;
  quantity: number;
  rate: number;
  discountPercent: number;
  gstRate: number;
  hsnCode: string; // typed over the item's own
  remarks: string;
  onHand: number; // what the mirror believed was on hand when the line was added
  isService: boolean;
  mrp: number | null;
}

// The number boxes of a line, in column order; the index is the grid column
// (Up and Down move between rows of one column).
export type LineFigure = "quantity" | "rate" | "discountPercent" | "gstRate";
export const LINE_FIGURES: readonly LineFigure[] = ["quantity", "rate", "discountPercent", "gstRate"];

// The two percents mean nothing above 100; none of the four means anything below 0.
export const FIGURE_MAX: Readonly<Record<LineFigure, number | undefined>> = {
  quantity: undefined,
  rate: undefined,
  discountPercent: 100,
  gstRate: 100,
};

// A typed figure held to its meaning before it reaches a line (and so a
// payload): not a number or below 0 is 0, a percent above 100 is 100.
export function holdFigure(field: LineFigure, value: number): number {
  if (!Number.isFinite(value) || value < 0) return 0;
  const max = FIGURE_MAX[field];
  return max !== undefined && value > max ? max : value;
}

export const LINE_COLUMNS = [
  "#",
  "Item",
  "HSN",
  "Qty",
  "Unit",
  "Price / Unit",
  "Disc %",
  "Disc Amt",
  "Tax %",
  "Tax Amt",
  "Amount",
  "Remarks",
  "",
] as const;

export const NO_LINES = "No items yet.";

export interface LineView {
  number: number; // from 1
  name: string;
  // Under the name: the SKU, with the MRP when there is one.
  detail: string | null;
  // A warning, never a block: the stock figure is a mirror that may be hours old.
  stockPill: string | null;
  unit: string;
  discAmt: string;
  taxAmt: string;
  amount: string; // the taxable value after discount
}

export function stockPill(line: Pick<DocLine, "isService" | "quantity" | "onHand">): string | null {
  return !line.isService && line.quantity > line.onHand ? `only ${qty(line.onHand)} on hand at last sync` : null;
}

export function lineView(line: DocLine, index: number, inclusive: boolean): LineView {
  const math = lineMath(line, inclusive);
  const detail = line.sku ? `${line.sku}${line.mrp ? ` · MRP ${money(line.mrp)}` : ""}` : null;
  return {
    number: index + 1,
    name: line.name,
    detail,
    stockPill: stockPill(line),
    unit: line.unit || "—",
    discAmt: money(math.discAmt),
    taxAmt: money(math.taxAmt),
    amount: money(math.net),
  };
}

// The totals box, top to bottom. The split follows the inter-state flag; while
// it is unknown the tax is shown whole rather than guessed.
export interface TotalsRow {
  key: string;
  value: string;
  grand?: boolean;
}

export function totalsRows(lines: readonly DocLine[], inclusive: boolean, interState: boolean | null): TotalsRow[] {
  const t = docTotals(lines, inclusive);
  const rows: TotalsRow[] = [{ key: "Subtotal", value: money(t.sub + t.disc) }];
  if (t.disc > 0) rows.push({ key: "Discount", value: `- ${money(t.disc)}` });
  if (interState === null) rows.push({ key: "Tax", value: money(t.tax) });
  else if (interState) rows.push({ key: "IGST", value: money(t.tax) });
  else rows.push({ key: "CGST", value: money(t.tax / 2) }, { key: "SGST", value: money(t.tax / 2) });
  rows.push({ key: "Total", value: money(t.total), grand: true });
  return rows;
}

// The pill beside "State of Supply".
export function statePill(interState: boolean | null): { text: string; tone: "plain" | "ok" } | null {
  if (interState === null) return null;
  return interState ? { text: "Inter-state · IGST", tone: "plain" } : { text: "Intra-state · CGST + SGST", tone: "ok" };
}

// The value is always the two-digit code: the service's place of supply is a short code field.
export const STATE_OPTIONS: readonly { value: string; label: string }[] = [
  { value: "", label: "Select state…" },
  ...INDIAN_STATES.map((s) => ({ value: s.code, label: stateLabel(s) })),
];

// A field the core refused on a line ("lines.2.rate"), or null for any other field.
export function lineFieldOf(field: string | undefined): { index: number; field: string } | null {
  const m = field ? /^lines[.[](\d+)\]?\.(\w+)$/.exec(field) : null;
  return m ? { index: Number(m[1]), field: m[2]! } : null;
}

// The largest figures a shop can mean on a form, and the words for one past
// them. The core refuses the same figures with the same words; both run the
// case table tests/vectors/figure_bounds.json, which also holds the bounds.
import { count } from "./display";

export const MAX_LINE_QUANTITY = 1_000_000; // units on one line
export const MAX_RATE = 100_000_000; // ₹10 crore a unit
export const MAX_GRAND_TOTAL = 1_000_000_000; // ₹100 crore a bill
export const MAX_PAID = MAX_GRAND_TOTAL; // no bill can take more
export const MAX_PARTY_MONEY = MAX_GRAND_TOTAL; // a party's opening balance or credit limit
export const MAX_CREDIT_DAYS = 365; // sent days are held within it
export const MAX_STOCK_QUANTITY = 10_000_000; // units of one item held, counted or reordered
export const MAX_PERCENT = 100;

export interface FieldProblem {
  field: string; // as the core names it: "lines.1.quantity", "grandTotal"
  message: string;
}

export const withinBound = (value: number, max: number): boolean => Number.isFinite(value) && value <= max;

// "Quantity on line 2 must be at most 10,00,000."
export const atMost = (what: string, max: number, rupees: boolean): string => `${what} must be at most ${rupees ? "₹" : ""}${count(max)}.`;

// A line's quantity and rate past their bounds, in the core's order; `index` counts from 0.
export function lineBoundProblems(index: number, line: { quantity: number; rate?: number }, priced = true): FieldProblem[] {
  const out: FieldProblem[] = [];
  const at = `lines.${index}.`;
  if (line.quantity > 0 && !withinBound(line.quantity, MAX_LINE_QUANTITY)) {
    out.push({ field: `${at}quantity`, message: atMost(`Quantity on line ${index + 1}`, MAX_LINE_QUANTITY, false) });
  }
  const rate = line.rate ?? 0;
  if (priced && rate >= 0 && !withinBound(rate, MAX_RATE)) {
    out.push({ field: `${at}rate`, message: atMost(`Rate on line ${index + 1}`, MAX_RATE, true) });
  }
  return out;
}

// A figure a form sends on its own, with the words that name it. A figure
// that is not `signedFigure` may still not be -1e308: the bound holds its size.
export interface FigureBound {
  what: string;
  max: number;
  rupees?: boolean;
  signedFigure?: boolean; // either sign is meant, as in an opening balance
}

// The sentence refusing `value`, or null when it is finite and within the bound.
export function figureFault(value: number, bound: FigureBound): string | null {
  if (withinBound(Math.abs(value), bound.max)) return null;
  if (!bound.signedFigure) return atMost(bound.what, bound.max, bound.rupees ?? false);
  const figure = `${bound.rupees ? "₹" : ""}${count(bound.max)}`;
  return `${bound.what} must be between −${figure} and ${figure}.`;
}

// The figures of the forms that send them, as the core holds them.
export const PAYMENT_AMOUNT: FigureBound = { what: "Amount received", max: MAX_PAID, rupees: true };
export const OPENING_BALANCE: FigureBound = { what: "Opening balance", max: MAX_PARTY_MONEY, rupees: true, signedFigure: true };
export const CREDIT_LIMIT: FigureBound = { what: "Credit limit", max: MAX_PARTY_MONEY, rupees: true };
export const SELLING_PRICE: FigureBound = { what: "Selling price", max: MAX_RATE, rupees: true };
export const COST_PRICE: FigureBound = { what: "Cost price", max: MAX_RATE, rupees: true };
export const MRP: FigureBound = { what: "MRP", max: MAX_RATE, rupees: true };
export const OPENING_STOCK: FigureBound = { what: "Opening stock", max: MAX_STOCK_QUANTITY };
export const REORDER_LEVEL: FigureBound = { what: "Reorder level", max: MAX_STOCK_QUANTITY };
export const CONVERSION_RATE: FigureBound = { what: "Conversion rate", max: MAX_LINE_QUANTITY };
export const PERCENT_DISCOUNT: FigureBound = { what: "Discount", max: MAX_PERCENT };
export const FLAT_DISCOUNT: FigureBound = { what: "Discount", max: MAX_RATE, rupees: true };
export const PERCENT_COMMISSION: FigureBound = { what: "Commission rate", max: MAX_PERCENT };
export const FIXED_COMMISSION: FigureBound = { what: "Commission rate", max: MAX_RATE, rupees: true };
export const COUNTED: FigureBound = { what: "A count", max: MAX_STOCK_QUANTITY };

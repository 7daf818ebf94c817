// The largest figures a shop can mean on a form, and the words for one past
// them. The core refuses the same figures with the same words; both run the
// case table tests/vectors/figure_bounds.json, which also holds the bounds.
import { count } from "./display";

export const MAX_LINE_QUANTITY = 1_000_000; // units on one line
export const MAX_RATE = 100_000_000; // ₹10 crore a unit
export const MAX_GRAND_TOTAL = 1_000_000_000; // ₹100 crore a bill
export const MAX_PAID = MAX_GRAND_TOTAL; // no bill can take more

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

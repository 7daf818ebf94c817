// The line and document arithmetic, repeated here only to draw live totals
// while a form is edited; every amount sent to the service comes from the core.

// What the arithmetic needs of a document line, whatever form it came from.
export interface LineFigures {
  quantity: number;
  rate: number; // per unit; GST-inclusive when the document says so
  discountPercent: number; // 0 to 100
  gstRate: number; // GST percent
}

export interface LineAmounts {
  gross: number;
  discAmt: number;
  net: number; // the taxable value
  taxAmt: number;
  total: number;
}

export interface DocAmounts {
  sub: number; // Σ net
  disc: number; // Σ discAmt
  tax: number; // Σ taxAmt
  total: number; // sub + tax
}

// One line's amounts, unrounded, worked out as the service's own line table
// does, so the two agree to the paisa.
export function lineMath(line: LineFigures, inclusive = false): LineAmounts {
  const gross = line.quantity * line.rate;
  const discAmt = (gross * line.discountPercent) / 100;
  const afterDiscount = gross - discAmt;
  const net = inclusive ? afterDiscount / (1 + line.gstRate / 100) : afterDiscount;
  const taxAmt = (net * line.gstRate) / 100;
  return { gross, discAmt, net, taxAmt, total: net + taxAmt };
}

export function docTotals(lines: readonly LineFigures[], inclusive = false): DocAmounts {
  let sub = 0;
  let disc = 0;
  let tax = 0;
  for (const line of lines) {
    const a = lineMath(line, inclusive);
    sub += a.net;
    disc += a.discAmt;
    tax += a.taxAmt;
  }
  return { sub, disc, tax, total: sub + tax };
}

// Inter-state (IGST) when the two codes differ as text, intra-state (CGST +
// SGST) when they match; null (unknown) when either is missing, because a
// guessed split on a tax invoice is worse than an unsplit one.
export function isInterState(companyState: string | null | undefined, placeOfSupply: string | null | undefined): boolean | null {
  if (!companyState || !placeOfSupply) return null;
  return companyState !== placeOfSupply;
}

export interface TaxRow {
  label: "IGST" | "CGST" | "SGST" | "GST";
  amount: number;
}

// The tax rows of a totals footer. The halves are exact halves of the
// unrounded tax, rounded only when shown, so the two shown halves may differ
// by a paisa from the shown whole.
export function gstSplit(tax: number, interState: boolean | null): TaxRow[] {
  if (interState === null) return [{ label: "GST", amount: tax }];
  if (interState) return [{ label: "IGST", amount: tax }];
  return [
    { label: "CGST", amount: tax / 2 },
    { label: "SGST", amount: tax / 2 },
  ];
}

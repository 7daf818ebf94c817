// The customer picker's rules: what a hit and the chosen card say, the
// credit box, and the GSTIN look-up for a code the name-and-phone search
// cannot match. Plain functions; CustomerPicker draws them.
import type { CustomerCredit, CustomerRow } from "../../bridge/gen";
import { counted, money } from "../../format";

export const CUSTOMER_HITS = 20;
// The one wide read: every customer (up to this many) filtered here by GSTIN.
export const GSTIN_SCAN_ROWS = 5000;

const present = (parts: readonly (string | null | undefined)[]): string[] =>
  parts.filter((p): p is string => typeof p === "string" && p.trim() !== "");

// The muted line under a hit: phone, GSTIN and city, the present ones.
export function hitDetails(c: Pick<CustomerRow, "phone" | "gstin" | "city">): string {
  return present([c.phone, c.gstin, c.city]).join(" · ");
}

// The muted line of the chosen customer's card.
export function cardDetails(c: Pick<CustomerRow, "phone" | "gstin" | "city">): string {
  return present([c.phone, c.gstin ? `GSTIN ${c.gstin}` : null, c.city]).join(" · ") || "—";
}

// "{amount} due" on a hit, when the customer owes (or is owed) anything.
export function dueText(outstanding: number | null): string | null {
  return outstanding ? `${money(outstanding)} due` : null;
}

// The needle the GSTIN scan looks for, or null when the text is not
// code-like (a GSTIN fragment: 4 to 15 letters and digits, nothing else).
export function gstinNeedle(needle: string): string | null {
  const upper = needle.toUpperCase();
  return /^[A-Z0-9]{4,15}$/.test(upper) ? upper : null;
}

// In the order read, the customers whose GSTIN holds the code, at most `limit`.
export function gstinMatches(rows: readonly CustomerRow[], code: string, limit = CUSTOMER_HITS): CustomerRow[] {
  const out: CustomerRow[] = [];
  for (const row of rows) {
    if (out.length >= limit) break;
    if (row.gstin && row.gstin.toUpperCase().includes(code)) out.push(row);
  }
  return out;
}

export interface CustomerSearch {
  // The customers matching a query, at most `limit` (the core's customer search).
  search: (query: string, limit: number) => Promise<CustomerRow[]>;
}

// One search of the picker: name and phone first; only when they find
// nothing for a code-like text, the GSTIN scan.
export async function findCustomers(text: string, { search }: CustomerSearch): Promise<CustomerRow[]> {
  const needle = text.trim();
  if (needle === "") return [];
  const hits = await search(needle, CUSTOMER_HITS);
  if (hits.length > 0) return hits;
  const code = gstinNeedle(needle);
  if (!code) return hits;
  return gstinMatches(await search("", GSTIN_SCAN_ROWS), code);
}

// The limit is set (not zero) and what they owe, with this document, exceeds it.
export function overCreditLimit(credit: CustomerCredit | null | undefined, total: number): boolean {
  if (!credit || !credit.creditLimit) return false;
  return (credit.outstanding ?? 0) + total > credit.creditLimit;
}

export interface CreditBoxText {
  outstanding: string;
  limit: string;
  warning: string | null;
}

// `noun` names the document whose total is counted ("This bill takes them to…").
export function creditBox(credit: CustomerCredit, total: number, overLimit: boolean, noun: "order" | "bill" = "order"): CreditBoxText {
  const outstanding = `Outstanding ${credit.outstanding == null ? "—" : money(credit.outstanding)}`;
  const limit = `Credit limit ${credit.creditLimit ? money(credit.creditLimit) : "none"}${credit.creditDays ? ` · ${counted(credit.creditDays, "day")}` : ""}`;
  const warning = overLimit ? `This ${noun} takes them to ${money((credit.outstanding ?? 0) + total)}, over the limit` : null;
  return { outstanding, limit, warning };
}

// The highlight moved by Down (+1) or Up (-1), kept on the hits.
export function moveHighlight(index: number, count: number, step: 1 | -1): number {
  if (count <= 0) return 0;
  return Math.min(count - 1, Math.max(0, index + step));
}

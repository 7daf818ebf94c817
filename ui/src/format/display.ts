// How money, quantities and the age of an instant are shown on every screen.
import { plainDecimal, roundedText } from "./decimal";

// Groups a run of digits the Indian way: the last three, then pairs (12,34,567).
function indianGroups(digits: string): string {
  if (digits.length <= 3) return digits;
  const head = digits.slice(0, -3);
  const pairs = head.replace(/\B(?=(\d{2})+$)/g, ",");
  return `${pairs},${digits.slice(-3)}`;
}

// "₹12,34,567.89": the rupee sign, Indian grouping, exactly two decimals,
// halves away from zero; a minus sign follows the rupee sign (₹-1,234.50). A
// missing or non-finite value shows as ₹0.00.
export function money(value: number | null | undefined): string {
  const n = typeof value === "number" && Number.isFinite(value) ? value : 0;
  const text = roundedText(n, 2, "awayFromZero");
  const negative = text.startsWith("-");
  const [whole = "0", fraction = "00"] = (negative ? text.slice(1) : text).split(".");
  return `₹${negative ? "-" : ""}${indianGroups(whole)}.${fraction}`;
}

// A count of things ("4,12,300"): whole, Indian grouping. A missing or
// non-finite value shows as "0".
export function count(value: number | null | undefined): string {
  const n = typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : 0;
  const digits = plainDecimal(Math.abs(n));
  return `${n < 0 ? "-" : ""}${indianGroups(digits)}`;
}

// A count with its noun ("1 line", "3 lines", "1,200 lines"): the noun stands
// in the singular for exactly one.
export function counted(n: number, one: string, many = `${one}s`): string {
  return `${count(n)} ${n === 1 ? one : many}`;
}

// A quantity with at most three decimals and no trailing zeros: 5 → "5",
// 2.5 → "2.5", 0.12345 → "0.123", 2.0004 → "2". A missing or non-finite value
// shows as "0".
export function qty(value: number | null | undefined): string {
  const n = typeof value === "number" && Number.isFinite(value) ? value : 0;
  if (Number.isInteger(n)) return plainDecimal(n);
  return roundedText(n, 3, "awayFromZero").replace(/\.?0+$/, "");
}

// The age of an ISO 8601 instant in the coarse words of the sync clock and the
// queue ("just now", "4 min ago", "2 hr ago", "3 days ago"). An instant in the
// future counts as now; no instant, or one that cannot be read, is "never".
export function ago(at: string | null | undefined, now: Date | number = Date.now()): string {
  if (at == null || at === "") return "never";
  const then = Date.parse(at);
  if (Number.isNaN(then)) return "never";
  const nowMs = typeof now === "number" ? now : now.getTime();
  const seconds = Math.max(0, Math.round((nowMs - then) / 1000));
  if (seconds < 60) return "just now";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} hr ago`;
  return `${counted(Math.round(hours / 24), "day")} ago`;
}

// An amount in Indian-English words for the foot of a bill, in lakh and crore:
// 12345.5 → "Rupees Twelve Thousand Three Hundred Forty-Five and Fifty Paise Only".
import { roundHalfUp } from "./decimal";

const UNITS = [
  "", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten",
  "Eleven", "Twelve", "Thirteen", "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen",
];
const TENS = ["", "", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"];

function belowHundred(n: number): string {
  if (n < 20) return UNITS[n]!;
  const units = n % 10;
  return TENS[Math.floor(n / 10)]! + (units ? `-${UNITS[units]}` : "");
}

function belowThousand(n: number): string {
  const hundreds = Math.floor(n / 100);
  const rest = n % 100;
  const parts: string[] = [];
  if (hundreds) parts.push(`${UNITS[hundreds]} Hundred`);
  if (rest) parts.push(belowHundred(rest));
  return parts.join(" ");
}

// A whole number in words; counts of crore read by the same rule, so 100
// crore is "One Hundred Crore".
function wholeInWords(n: number): string {
  if (n === 0) return "Zero";
  const crore = Math.floor(n / 10_000_000);
  const lakh = Math.floor((n % 10_000_000) / 100_000);
  const thousand = Math.floor((n % 100_000) / 1_000);
  const rest = n % 1_000;
  const parts: string[] = [];
  if (crore) parts.push(`${wholeInWords(crore)} Crore`);
  if (lakh) parts.push(`${belowHundred(lakh)} Lakh`);
  if (thousand) parts.push(`${belowHundred(thousand)} Thousand`);
  if (rest) parts.push(belowThousand(rest));
  return parts.join(" ");
}

// Paise are the amount rounded half up to two decimals, so 19.999 reads as
// twenty rupees. A value that is not a finite number reads as zero; "Minus"
// is said only when something is left after rounding.
export function rupeesInWords(amount: number): string {
  const value = Number.isFinite(amount) ? amount : 0;
  const totalPaise = Math.round(roundHalfUp(Math.abs(value), 2) * 100);
  const rupees = Math.floor(totalPaise / 100);
  const paise = totalPaise % 100;
  const text = `Rupees ${wholeInWords(rupees)}${paise ? ` and ${belowHundred(paise)} Paise` : ""} Only`;
  return value < 0 && totalPaise > 0 ? `Minus ${text}` : text;
}

// Decimal rounding on the number as it was written. A figure such as 2.675 is
// stored as 2.67499…, so rounding value×100 would give 2.67; the shortest
// decimal that reads back as the number is what the user typed or the service
// sent, and rounding that text gives 2.68, as the core does.

// The shortest decimal that reads back as `value`, never in exponent form
// (1e-7 gives "0.0000001"). `value` must be finite.
export function plainDecimal(value: number): string {
  const text = String(Math.abs(value));
  const sign = value < 0 ? "-" : "";
  const e = text.indexOf("e");
  if (e < 0) return sign + text;
  const mantissa = text.slice(0, e);
  const exponent = Number(text.slice(e + 1));
  const dot = mantissa.indexOf(".");
  const digits = mantissa.replace(".", "");
  // Where the decimal point falls within `digits` once the exponent is applied.
  const point = (dot < 0 ? mantissa.length : dot) + exponent;
  if (point <= 0) return `${sign}0.${"0".repeat(-point)}${digits}`;
  if (point >= digits.length) return sign + digits + "0".repeat(point - digits.length);
  return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

export type HalfRule = "up" | "awayFromZero";

// `value` rounded to exactly `decimals` places as text ("-1234.50"). Halves go
// towards positive infinity ("up") or away from zero. A result that is all
// zeros carries no minus sign. `value` must be finite.
export function roundedText(value: number, decimals: number, half: HalfRule): string {
  const text = plainDecimal(value);
  const negative = text.startsWith("-");
  const unsigned = negative ? text.slice(1) : text;
  const dot = unsigned.indexOf(".");
  const whole = dot < 0 ? unsigned : unsigned.slice(0, dot);
  const fraction = dot < 0 ? "" : unsigned.slice(dot + 1);
  let digits = whole + fraction.slice(0, decimals).padEnd(decimals, "0");
  const rest = fraction.slice(decimals);
  if (rest !== "") {
    // Compare the dropped digits with one half.
    const first = rest.charCodeAt(0) - 48;
    const cmp = first > 5 ? 1 : first < 5 ? -1 : /[1-9]/.test(rest.slice(1)) ? 1 : 0;
    const up = cmp > 0 || (cmp === 0 && (half === "awayFromZero" || !negative));
    if (up) digits = incrementDigits(digits);
  }
  const split = digits.length - decimals;
  const intPart = digits.slice(0, split).replace(/^0+(?=\d)/, "");
  const body = decimals > 0 ? `${intPart}.${digits.slice(split)}` : intPart;
  return negative && /[1-9]/.test(digits) ? `-${body}` : body;
}

function incrementDigits(digits: string): string {
  const out = digits.split("");
  let i = out.length - 1;
  while (i >= 0 && out[i] === "9") out[i--] = "0";
  if (i < 0) out.unshift("1");
  else out[i] = String(Number(out[i]) + 1);
  return out.join("");
}

// `value` rounded to `decimals` places, halves going up (towards positive
// infinity): 2.675 → 2.68, -0.125 → -0.12, 1.005 → 1.01. Not-a-number and the
// infinities pass through; the result is never -0.
export function roundHalfUp(value: number, decimals: number): number {
  if (!Number.isFinite(value)) return value;
  const result = Number(roundedText(value, decimals, "up"));
  return result === 0 ? 0 : result;
}

// Money figures: two decimals, halves up.
export const roundMoney = (value: number): number => roundHalfUp(value, 2);

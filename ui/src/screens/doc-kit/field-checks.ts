// The core's checks of a party's and an item's fields, for the forms' hints:
// a GSTIN whose check character fits, an Indian phone number, a six-digit PIN
// code, a bounded name, a count from 0 to its bound. The core refuses the same text
// with the same words on save; tests/vectors/party_fields.json holds both to
// it. A fault marked `shortOnly` is text right so far and only too short, so a
// form says it once the box is left or on save, not at every keystroke.
import { COUNTED, INDIAN_STATES, figureFault, type FigureBound } from "../../format";
import { isNumberText } from "./form";

export interface FieldFault {
  text: string;
  shortOnly: boolean;
}

// A name longer than this breaks the bill's layout and the service's lists.
const NAME_MAX_CHARS = 100;

const ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const GSTIN_LENGTH = 15;
// Characters 3 to 12 are the PAN: five letters, four digits, a letter.
const PAN_SHAPE = "LLLLLDDDDL";

const fault = (text: string, shortOnly = false): FieldFault => ({ text, shortOnly });
const isDigit = (c: string): boolean => c >= "0" && c <= "9";
const isUpper = (c: string): boolean => c >= "A" && c <= "Z";
const allDigits = (s: string): boolean => [...s].every(isDigit);

// The mod-36 check character of the first 14 characters of a GSTIN; "" when
// a character is outside 0-9 and A-Z.
export function gstinCheckCharacter(first14: string): string {
  let sum = 0;
  for (let i = 0; i < first14.length; i++) {
    const value = ALPHABET.indexOf(first14.charAt(i));
    if (value < 0) return "";
    const product = value * (i % 2 === 0 ? 1 : 2);
    sum += Math.floor(product / 36) + (product % 36);
  }
  return ALPHABET.charAt((36 - (sum % 36)) % 36);
}

export function gstinFault(typed: string): FieldFault | null {
  const gstin = typed.trim().toUpperCase();
  if (![...gstin].every((c) => isDigit(c) || isUpper(c))) return fault("A GSTIN holds only letters and digits.");
  const lead = gstin.slice(0, 2);
  if (lead !== "" && (!allDigits(lead) || !INDIAN_STATES.some((s) => s.code.startsWith(lead))))
    return fault(`A GSTIN starts with the two-digit code of a state; “${lead}” is not one.`);
  for (let i = 0; i < PAN_SHAPE.length && 2 + i < gstin.length; i++) {
    const c = gstin.charAt(2 + i);
    if (PAN_SHAPE.charAt(i) === "L" ? !isUpper(c) : !isDigit(c))
      return fault("Characters 3 to 12 of a GSTIN are the PAN: five letters, four digits, then a letter.");
  }
  if (gstin.length !== GSTIN_LENGTH) return fault(`A GSTIN has 15 characters; this one has ${gstin.length}.`, gstin.length < GSTIN_LENGTH);
  if (gstinCheckCharacter(gstin.slice(0, GSTIN_LENGTH - 1)) !== gstin.charAt(GSTIN_LENGTH - 1))
    return fault("The last character of this GSTIN does not fit the rest: look for a mistyped character.");
  return null;
}

const PHONE_WRONG = "Enter a 10-digit mobile number, or a landline number with its STD code.";

interface PhoneParts {
  plus: boolean;
  digits: string; // every digit typed
  national: string; // the digits after a +91, 91 or 0 in front
}

function phoneParts(typed: string): PhoneParts | null {
  const text = typed.trim();
  let plus = false;
  let digits = "";
  for (let i = 0; i < text.length; i++) {
    const c = text.charAt(i);
    if (isDigit(c)) digits += c;
    else if (c === "+" && i === 0) plus = true;
    else if (c !== " " && c !== "-" && c !== "(" && c !== ")") return null;
  }
  let national = digits;
  if (plus) national = digits.startsWith("91") ? digits.slice(2) : digits;
  else if (digits.length === 12 && digits.startsWith("91")) national = digits.slice(2);
  else if (digits.length === 11 && digits.startsWith("0")) national = digits.slice(1);
  return { plus, digits, national };
}

export function phoneFault(typed: string): FieldFault | null {
  const parts = phoneParts(typed);
  if (!parts) return fault("A phone number holds only digits, spaces and hyphens, with +91 in front if you like.");
  const { plus, digits: d, national: n } = parts;
  if (plus && !d.startsWith("91")) return fault(PHONE_WRONG, "91".startsWith(d));
  if (n.length === 10 && !n.startsWith("0")) return null;
  // Right so far: fewer than ten digits after what may come in front, the
  // first not 0 (a 0 or 91 typed first may still become that prefix).
  const soFar = plus ? d.slice(2) : d.startsWith("0") ? d.slice(1) : d;
  const growing = soFar.length < 10 || (!plus && d.length === 11 && d.startsWith("91"));
  return fault(PHONE_WRONG, growing && !soFar.startsWith("0"));
}

// The ten digits the payload sends for a phone that passes phoneFault.
export const phoneDigits = (phone: string): string => phoneParts(phone)?.national ?? "";

export function pincodeFault(typed: string): FieldFault | null {
  const pin = typed.trim();
  const digits = allDigits(pin);
  if (digits && pin.length === 6 && !pin.startsWith("0")) return null;
  return fault("A PIN code is six digits, the first not 0.", digits && pin.length < 6 && !pin.startsWith("0"));
}

// Counted as code points, as the core counts them.
export function nameFault(typed: string): FieldFault | null {
  const chars = [...typed.trim()].length;
  return chars <= NAME_MAX_CHARS ? null : fault(`A name can be at most ${NAME_MAX_CHARS} characters; this one has ${chars}.`);
}

export function countFault(counted: number): FieldFault | null {
  if (counted < 0) return fault("A count cannot be below 0.");
  const past = figureFault(counted, COUNTED);
  return past === null ? null : fault(past);
}

// A number box's figure past its bound, as the core words it; null when the
// box is blank or holds no number (the form says that in its own words).
export function figureBoxFault(typed: string, bound: FigureBound): FieldFault | null {
  if (!isNumberText(typed)) return null;
  const past = figureFault(Number(typed), bound);
  return past === null ? null : fault(past);
}

// The hint a box shows while it is being typed in: a fault, unless the text
// is only too short so far and the box still has the focus.
export const typingHint = (found: FieldFault | null, typing: boolean): string | undefined =>
  found && !(found.shortOnly && typing) ? found.text : undefined;

// A text box's fault, or null when it is blank (nothing is sent then).
export const optionalFault = (text: string, check: (text: string) => FieldFault | null): FieldFault | null =>
  text.trim() === "" ? null : check(text);

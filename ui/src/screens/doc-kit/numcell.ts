// The rules of one number cell of a form's line grid: what an edit keeps,
// what value it hands on, and when the text on show gives way to the value.

export interface CellEdit {
  text: string; // what the cell shows after the edit
  value: number; // what the change handler gets
}

// Only digits and decimal points survive: no sign, no thousands separator.
export const cleanNumText = (raw: string): string => raw.replace(/[^0-9.]/g, "");

// Empty text, or text that is no number (two points), is 0; a maximum caps it.
export function cellValue(text: string, max?: number): number {
  const n = text === "" ? 0 : Number(text);
  const value = Number.isFinite(n) ? n : 0;
  return max !== undefined && value > max ? max : value;
}

// Whether the text on show stands for the value, so it may stay as typed
// (a typed "1." while the value is 1).
export const readsAs = (text: string, value: number): boolean => cellValue(text) === value;

// The text a cell shows for a value it did not type itself.
export const plainText = (value: number): string => String(value);

// The same, keeping a leading minus: where a sign typed must be seen and
// refused rather than dropped (a count of "-5" is not a count of 5).
const cleanSignedText = (raw: string): string => (raw.trimStart().startsWith("-") ? "-" : "") + cleanNumText(raw);

// One edit: the cleaned text, and the value it hands on. A number over the
// maximum is shown as the maximum at once.
export function editCell(raw: string, max?: number, signed = false): CellEdit {
  const cleaned = signed ? cleanSignedText(raw) : cleanNumText(raw);
  const value = cellValue(cleaned, max);
  return { text: readsAs(cleaned, value) ? cleaned : plainText(value), value };
}

// The text to show once the value has changed from outside the cell.
export const textForValue = (text: string, value: number): string => (readsAs(text, value) ? text : plainText(value));

// The row Down or Up moves to; null for any other key. Whether a cell is
// there is the grid's to say.
export function rowFor(key: string, row: number): number | null {
  if (key === "ArrowDown") return row + 1;
  if (key === "ArrowUp") return row > 0 ? row - 1 : null;
  return null;
}

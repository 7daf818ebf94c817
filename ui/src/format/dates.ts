// Dates as this computer's calendar has them. An instant from the service is
// UTC; its first ten characters are the wrong day for anything stamped
// between 00:00 and 05:30 in India, so every date shown or compared goes
// through here.

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

// Today on this computer's calendar, "YYYY-MM-DD".
export function todayIso(now: Date = new Date()): string {
  return `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

// The local calendar date of an instant ("2026-12-15T20:00:00Z" is
// "2026-12-16" in India). A plain date is a calendar date already and is kept
// as it is; text that is no date gives "" .
export function localDate(at: string | null | undefined): string {
  if (!at) return "";
  const text = at.trim();
  if (DATE_ONLY.test(text)) return text;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? "" : todayIso(new Date(ms));
}

// The local calendar date as the counter reads dates, "DD-MM-YYYY"; "" when there is none.
export function shownDate(at: string | null | undefined): string {
  const day = localDate(at);
  return day === "" ? "" : `${day.slice(8, 10)}-${day.slice(5, 7)}-${day.slice(0, 4)}`;
}

// "YYYY-MM-DD HH:MM" on the local clock, for when something was made.
export function localDateTime(at: string | null | undefined): string {
  if (!at) return "";
  const ms = Date.parse(at.trim());
  if (Number.isNaN(ms)) return "";
  const d = new Date(ms);
  return `${todayIso(d)} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// Owed past its due date: the due date's local day is before today's.
export function isPastDue(dueDate: string | null | undefined, today: string = todayIso()): boolean {
  const due = localDate(dueDate);
  return due !== "" && due < today;
}

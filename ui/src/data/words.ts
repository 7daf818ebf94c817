// One set of words for a failed call: the sentence a screen shows and the
// field a form marks. The core already words its failures (offline, refused
// by the service, the local database, a field typed wrong); a screen only
// supplies the sentence for a failure that came with none.
import type { SaveResult } from "../bridge/gen";

export interface ErrorWords {
  text: string;
  // The input at fault, as the core names it ("customerName", "lines[2].rate").
  field?: string;
  kind: string;
}

export function errorWords(error: unknown, fallback: string): ErrorWords {
  const e = (error !== null && typeof error === "object" ? error : {}) as { kind?: unknown; message?: unknown; field?: unknown };
  const text = typeof e.message === "string" && e.message.trim() !== "" ? e.message : typeof error === "string" && error !== "" ? error : fallback;
  const kind = typeof e.kind === "string" ? e.kind : "Error";
  return typeof e.field === "string" && e.field !== "" ? { text, field: e.field, kind } : { text, kind };
}

// Someone else's words set inside one of the till's sentences end it with one
// full stop: "above 0." and "above 0" both read "above 0.".
export function withFullStop(words: string): string {
  const trimmed = words.trimEnd();
  return /[.!?…]$/.test(trimmed) ? trimmed : `${trimmed}.`;
}

// The service's words for a refused save, or the screen's own when it gave none.
export function refusalText(result: Pick<SaveResult, "error">, fallback: string): string {
  return result.error && result.error.trim() !== "" ? result.error : fallback;
}

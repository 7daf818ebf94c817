// What the till's add forms share: how a number box is read, the refused
// save a form's next save replaces, what the counter is told after a save,
// and Enter and Escape on a form.
import type { KeyboardEvent } from "react";
import type { SaveResult } from "../../bridge/gen";
import { errorWords, refusalText } from "../../data";

// Decimals with an optional sign, as a number box is read ("1,000" is not
// one): the core would take text it cannot read as 0, so such text is
// stopped on the form.
const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)$/;
export const isNumberText = (text: string): boolean => NUMBER.test(text.trim());

// The request id a form's next save passes as `replaces`: a refused save's
// own, so the core rewrites that op in place instead of queueing a second
// one; nothing once a save is accepted.
export const replacesAfter = (result: Pick<SaveResult, "accepted" | "requestId">): string | undefined =>
  result.accepted ? undefined : result.requestId;

// A save's parameters with `replaces` only when there is a refused save to replace.
export const withReplaces = <T extends object>(params: T, replaces: string | undefined): T & { replaces?: string } =>
  replaces === undefined ? params : { ...params, replaces };

export type SaveOutcome =
  // The form is emptied and closed; the banner goes above the list.
  | { kind: "accepted"; tone: "ok" | "warn"; text: string }
  // The form keeps what was typed; the banner goes on the form.
  | { kind: "refused"; text: string };

// The words a form's save ends with: kept here only, saved, or refused.
export interface SaveTexts {
  savedHere: string;
  saved: string;
  refused: string;
}

export function saveOutcomeOf(result: SaveResult, texts: SaveTexts): SaveOutcome {
  if (!result.accepted) return { kind: "refused", text: refusalText(result, texts.refused) };
  return result.queuedOnly ? { kind: "accepted", tone: "warn", text: texts.savedHere } : { kind: "accepted", tone: "ok", text: texts.saved };
}

export interface SaveFailure<Field extends string> {
  text: string;
  // The box the core named, when it is one of the form's.
  field?: Field;
}

// A save that threw: the core's words (or `fallback`), and the box it named
// when that is one of `fields`.
export function saveFailureOf<Field extends string>(error: unknown, fallback: string, fields: ReadonlySet<string>): SaveFailure<Field> {
  const words = errorWords(error, fallback);
  return words.field !== undefined && fields.has(words.field) ? { text: words.text, field: words.field as Field } : { text: words.text };
}

// Escape cancels the form (not while saving); Enter in a one-line box saves
// it, as the form's button does while it is enabled.
export function formKeys({ busy, enabled, save, cancel }: { busy: boolean; enabled: boolean; save: () => void; cancel: () => void }) {
  return (e: KeyboardEvent<HTMLFormElement>) => {
    if (e.key === "Escape" && !busy) {
      e.preventDefault();
      cancel();
    } else if (e.key === "Enter" && e.target instanceof HTMLInputElement && e.target.type !== "checkbox" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (enabled) save();
    }
  };
}

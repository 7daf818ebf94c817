// What the till's add forms share: how a number box is read, the refused
// save a form's next save replaces, and Enter and Escape on a form.
import type { KeyboardEvent } from "react";
import type { SaveResult } from "../../bridge/gen";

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

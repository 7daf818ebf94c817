// The cancel flow of a saved-document panel: an opener, and the dialog to
// draw. Confirming closes the dialog first, then runs the cancel through the
// lifecycle the panel already holds.
import { useState, type ReactNode } from "react";
import type { LifecycleResult, LifecycleState, RunVerb } from "./lifecycle";
import { ReasonDialog } from "./ReasonDialog";

export interface CancelDialogConfig {
  label: string; // the confirm button's text, e.g. "Cancel bill"
  noun: string; // names the document when its state has no name
  body: ReactNode;
  onDone: (result: LifecycleResult) => void;
  onFail: (message: string) => void;
}

export interface CancelLifecycle {
  state: LifecycleState | null | undefined;
  run: RunVerb;
}

// The words of a failure, when it has any.
function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error && typeof error.message === "string") return error.message;
  return "";
}

export function useCancelDialog(lifecycle: CancelLifecycle, config: CancelDialogConfig): { open: () => void; dialog: ReactNode } {
  const [shown, setShown] = useState(false);
  const { state, run } = lifecycle;

  const confirm = (reason: string) => {
    setShown(false);
    // No reason means an empty body, never an empty reason.
    const body = reason === "" ? {} : { reason };
    run("cancel", body).then(config.onDone, (e: unknown) => config.onFail(messageOf(e) || "Could not cancel."));
  };

  const dialog = shown ? (
    <ReasonDialog
      title={`${config.label} ${state?.name || config.noun}?`}
      body={config.body}
      warnings={state?.cancelWarnings ?? []}
      reasonRequired={state?.reasonRequired === true}
      confirmLabel={config.label}
      onConfirm={confirm}
      onClose={() => setShown(false)}
    />
  ) : null;

  return { open: () => setShown(true), dialog };
}

// A yes/no question over the whole window, drawn by the document (the host
// has no native dialogs). Keyboard first: Cancel has focus on opening, so a
// stray Enter never throws work away; Escape answers Cancel; Tab stays inside.
import { useCallback, useId, useRef, useState, type ReactNode } from "react";
import { ModalCard } from "../status/ModalCard";

export interface ConfirmDialogProps {
  question: string;
  onAnswer: (ok: boolean) => void;
}

export function ConfirmDialog({ question, onAnswer }: ConfirmDialogProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  const textId = useId();
  return (
    <ModalCard role="alertdialog" describedBy={textId} initialFocus={cancel} closeOnBackdrop={false} onClose={() => onAnswer(false)}>
      <p id={textId} className="modal-question">
        {question}
      </p>
      <div className="modal-actions">
        <button type="button" ref={cancel} className="secondary" onClick={() => onAnswer(false)}>
          Cancel
        </button>
        <button type="button" onClick={() => onAnswer(true)}>
          OK
        </button>
      </div>
    </ModalCard>
  );
}

// `ask(question)` shows the dialog and settles with the answer; draw `dialog`
// somewhere in the screen. A second question while one is open answers the
// first with Cancel.
export function useConfirm(): { ask: (question: string) => Promise<boolean>; dialog: ReactNode } {
  const [open, setOpen] = useState<{ question: string; settle: (ok: boolean) => void } | null>(null);
  const ask = useCallback(
    (question: string) =>
      new Promise<boolean>((resolve) => {
        setOpen((previous) => {
          previous?.settle(false);
          return { question, settle: resolve };
        });
      }),
    [],
  );
  const dialog = open && (
    <ConfirmDialog
      question={open.question}
      onAnswer={(ok) => {
        setOpen(null);
        open.settle(ok);
      }}
    />
  );
  return { ask, dialog };
}

// A yes/no question over the whole window, drawn by the document (the host
// has no native dialogs). Keyboard first: Cancel has focus on opening, so a
// stray Enter never throws work away; Escape answers Cancel; Tab stays inside.
import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";

export interface ConfirmDialogProps {
  question: string;
  onAnswer: (ok: boolean) => void;
}

export function ConfirmDialog({ question, onAnswer }: ConfirmDialogProps) {
  const card = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  const textId = useId();

  // Focus that lands behind the card comes back to it.
  useEffect(() => {
    const onFocusIn = (e: FocusEvent) => {
      if (card.current && e.target instanceof Node && !card.current.contains(e.target)) cancel.current?.focus();
    };
    document.addEventListener("focusin", onFocusIn);
    return () => document.removeEventListener("focusin", onFocusIn);
  }, []);

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    cancel.current?.focus();
    return () => before?.focus();
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onAnswer(false);
    } else if (e.key === "Tab" && card.current) {
      const stops = Array.from(card.current.querySelectorAll<HTMLButtonElement>("button"));
      const first = stops[0];
      const last = stops[stops.length - 1];
      if (!first || !last) return;
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  };

  return createPortal(
    <div className="modal-backdrop">
      <div ref={card} className="modal-card" role="alertdialog" aria-modal="true" aria-describedby={textId} onKeyDown={onKeyDown}>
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
      </div>
    </div>,
    document.body,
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

// A text prompt over the window: an e-mail address to send a document to, a
// reason to put on record. The box has the focus on opening (an initial
// value selected, so typing replaces it); Enter confirms a one-line prompt
// and Ctrl+Enter a multi-line one (where Enter is a new line); Escape
// cancels. The answer is handed on trimmed; a check may refuse it with a
// sentence, shown under the box until the text changes.
import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { ModalCard } from "./ModalCard";

export interface PromptOptions {
  title: string;
  label: string;
  initial?: string;
  // A sentence saying what is wrong with the (trimmed) text, or null when it will do.
  validate?: (value: string) => string | null;
  confirmLabel: string;
  multiline?: boolean;
  placeholder?: string;
  maxLength?: number;
}

export interface PromptDialogProps extends PromptOptions {
  onConfirm: (value: string) => void;
  onClose: () => void;
}

export function PromptDialog({ title, label, initial = "", validate, confirmLabel, multiline = false, placeholder, maxLength, onConfirm, onClose }: PromptDialogProps) {
  const [text, setText] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const titleId = useId();
  const boxId = useId();
  const errorId = useId();

  useEffect(() => {
    box.current?.select();
  }, []);

  const confirm = () => {
    const value = text.trim();
    const problem = validate ? validate(value) : null;
    if (problem) {
      setError(problem);
      box.current?.focus();
      return;
    }
    onConfirm(value);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
    if (multiline && !(e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    confirm();
  };

  const common = {
    ref: box,
    id: boxId,
    value: text,
    placeholder,
    maxLength,
    "aria-invalid": error ? true : undefined,
    "aria-describedby": error ? errorId : undefined,
    onChange: (e: { target: { value: string } }) => {
      setText(maxLength !== undefined ? e.target.value.slice(0, maxLength) : e.target.value);
      setError(null);
    },
    onKeyDown,
  };

  return (
    <ModalCard onClose={onClose} labelledBy={titleId} initialFocus={box} closeOnBackdrop={false}>
      <h2 id={titleId}>{title}</h2>
      <div className="modal-field">
        <label htmlFor={boxId}>{label}</label>
        {multiline ? <textarea rows={3} {...common} /> : <input type="text" {...common} />}
        {error ? (
          <span id={errorId} className="field-error" role="alert">
            {error}
          </span>
        ) : null}
      </div>
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={onClose}>
          Cancel
        </button>
        <button type="button" onClick={confirm}>
          {confirmLabel}
        </button>
      </div>
    </ModalCard>
  );
}

// `ask(options)` shows the prompt and settles with the trimmed answer, or
// null when it was cancelled; draw `dialog` somewhere in the screen. A second
// prompt while one is open cancels the first.
export function usePrompt(): { ask: (options: PromptOptions) => Promise<string | null>; dialog: ReactNode } {
  const [open, setOpen] = useState<{ options: PromptOptions; settle: (value: string | null) => void } | null>(null);
  const ask = useCallback(
    (options: PromptOptions) =>
      new Promise<string | null>((resolve) => {
        setOpen((previous) => {
          previous?.settle(null);
          return { options, settle: resolve };
        });
      }),
    [],
  );
  const finish = (value: string | null) => {
    setOpen(null);
    open?.settle(value);
  };
  const dialog = open ? <PromptDialog {...open.options} onConfirm={(v) => finish(v)} onClose={() => finish(null)} /> : null;
  return { ask, dialog };
}

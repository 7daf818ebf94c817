// The confirm dialog of a cancel: a title, what the cancel does, the
// service's warnings, a reason box and two buttons. Keyboard first: the box
// has focus on opening, Tab stays inside the card, Escape keeps the document,
// Ctrl+Enter in the box confirms. It calls nothing itself.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";

export const REASON_MAX = 500;

export interface ReasonDialogProps {
  title: string;
  body: ReactNode;
  warnings?: readonly string[];
  reasonRequired: boolean;
  confirmLabel: string;
  // Gets the reason trimmed; empty when none was given.
  onConfirm: (reason: string) => void;
  onClose: () => void;
}

const FOCUSABLE = 'button:not([disabled]), textarea:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

export function ReasonDialog({ title, body, warnings = [], reasonRequired, confirmLabel, onConfirm, onClose }: ReasonDialogProps) {
  const [reason, setReason] = useState("");
  const card = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const pressedOnBackdrop = useRef(false);
  const titleId = useId();
  const bodyId = useId();
  const canConfirm = !reasonRequired || reason.trim() !== "";

  // Focus that lands outside the card (a click behind it, a script) returns to
  // the box. Declared first so that on closing it is gone before focus goes back.
  useEffect(() => {
    const onFocusIn = (e: FocusEvent) => {
      if (card.current && e.target instanceof Node && !card.current.contains(e.target)) box.current?.focus();
    };
    document.addEventListener("focusin", onFocusIn);
    return () => document.removeEventListener("focusin", onFocusIn);
  }, []);

  // Focus the box on opening and give focus back to whatever had it on closing.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    box.current?.focus();
    return () => before?.focus();
  }, []);

  const confirm = () => {
    if (canConfirm) onConfirm(reason.trim());
  };

  const onCardKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    } else if (e.key === "Tab" && card.current) {
      const stops = Array.from(card.current.querySelectorAll<HTMLElement>(FOCUSABLE));
      const first = stops[0];
      const last = stops[stops.length - 1];
      if (!first || !last) return;
      const active = document.activeElement;
      if (e.shiftKey && (active === first || !card.current.contains(active))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (active === last || !card.current.contains(active))) {
        e.preventDefault();
        first.focus();
      }
    }
  };

  const onBoxKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      confirm();
    }
  };

  return createPortal(
    <div
      className="modal-backdrop"
      // Only a press and release both on the backdrop close it, so a text
      // selection dragged out of the card does not.
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (pressedOnBackdrop.current && e.target === e.currentTarget) onClose();
        pressedOnBackdrop.current = false;
      }}
    >
      <div ref={card} className="modal-card" role="dialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={bodyId} onKeyDown={onCardKeyDown}>
        <h2 id={titleId}>{title}</h2>
        <div id={bodyId} className="modal-body">
          {body}
        </div>
        {warnings.length > 0 && (
          <div className="banner warn" role="alert">
            {warnings.map((w, i) => (
              <div key={i}>{`• ${w}`}</div>
            ))}
          </div>
        )}
        <label className="modal-field">
          <span>{reasonRequired ? "Reason" : "Reason (optional)"}</span>
          <textarea
            ref={box}
            rows={3}
            maxLength={REASON_MAX}
            value={reason}
            required={reasonRequired}
            placeholder={reasonRequired ? "Why is it being cancelled?" : "Why, for the record"}
            onChange={(e) => setReason(e.target.value.slice(0, REASON_MAX))}
            onKeyDown={onBoxKeyDown}
          />
        </label>
        <div className="modal-actions">
          <button type="button" onClick={onClose}>
            Keep
          </button>
          <button type="button" className="danger" disabled={!canConfirm} onClick={confirm}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

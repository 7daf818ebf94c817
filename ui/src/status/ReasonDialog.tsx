// The confirm dialog of a cancel: a title, what the cancel does, the
// service's warnings, a reason box and two buttons. Keyboard first: the box
// has focus on opening, Tab stays inside the card, Escape keeps the document,
// Ctrl+Enter in the box confirms. It calls nothing itself.
import { useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { ModalCard } from "./ModalCard";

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

export function ReasonDialog({ title, body, warnings = [], reasonRequired, confirmLabel, onConfirm, onClose }: ReasonDialogProps) {
  const [reason, setReason] = useState("");
  const box = useRef<HTMLTextAreaElement>(null);
  const titleId = useId();
  const bodyId = useId();
  const canConfirm = !reasonRequired || reason.trim() !== "";

  const confirm = () => {
    if (canConfirm) onConfirm(reason.trim());
  };

  const onBoxKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      confirm();
    }
  };

  return (
    <ModalCard onClose={onClose} labelledBy={titleId} describedBy={bodyId} initialFocus={box}>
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
    </ModalCard>
  );
}

// The one modal card of the document: a backdrop over the whole window and a
// card that keeps the keyboard inside it. The control named takes the focus
// on opening (the first one when none is named), Tab and Shift+Tab wrap
// inside the card, focus that lands behind it comes back, Escape closes, and
// on closing the focus goes back to whatever had it. The dialogs built on it
// (the cancel reason, a text prompt) add only their fields and buttons.
import { useEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";

const FOCUSABLE = 'button:not([disabled]), textarea:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

export interface ModalCardProps {
  onClose: () => void;
  labelledBy?: string;
  describedBy?: string;
  initialFocus?: RefObject<HTMLElement | null>;
  // A press and release both on the backdrop close it; off for a dialog
  // whose typing would be lost.
  closeOnBackdrop?: boolean;
  role?: "dialog" | "alertdialog";
  className?: string;
  children: ReactNode;
}

export function ModalCard({ onClose, labelledBy, describedBy, initialFocus, closeOnBackdrop = true, role = "dialog", className, children }: ModalCardProps) {
  const card = useRef<HTMLDivElement>(null);
  const pressedOnBackdrop = useRef(false);

  const firstStop = () => initialFocus?.current ?? card.current?.querySelector<HTMLElement>(FOCUSABLE) ?? null;

  // Declared first so that on closing it is gone before the focus goes back.
  useEffect(() => {
    const onFocusIn = (e: FocusEvent) => {
      if (card.current && e.target instanceof Node && !card.current.contains(e.target)) firstStop()?.focus();
    };
    document.addEventListener("focusin", onFocusIn);
    return () => document.removeEventListener("focusin", onFocusIn);
  }, []);

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    firstStop()?.focus();
    return () => before?.focus();
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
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

  return createPortal(
    <div
      className="modal-backdrop"
      // Only a press and release both on the backdrop close it, so a text
      // selection dragged out of the card does not.
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (closeOnBackdrop && pressedOnBackdrop.current && e.target === e.currentTarget) onClose();
        pressedOnBackdrop.current = false;
      }}
    >
      <div
        ref={card}
        className={`modal-card${className ? ` ${className}` : ""}`}
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

// A modal card over the whole window for the kit's dialogs: the first field
// (or the one named) takes the focus on opening, Tab stays inside the card,
// focus that lands behind it comes back, Escape anywhere in it closes it, and
// the focus goes back where it was on closing.
import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";

const FOCUSABLE = 'button:not([disabled]), textarea:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

export interface ModalProps {
  title: string;
  onClose: () => void;
  // Takes the focus on opening; the first focusable control when not given.
  initialFocus?: RefObject<HTMLElement | null>;
  className?: string;
  children: ReactNode;
}

export function Modal({ title, onClose, initialFocus, className, children }: ModalProps) {
  const card = useRef<HTMLDivElement>(null);
  const titleId = useId();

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
    // A click beside the card does not close it: what was typed would be lost.
    <div className="modal-backdrop">
      <div ref={card} className={`modal-card${className ? ` ${className}` : ""}`} role="dialog" aria-modal="true" aria-labelledby={titleId} onKeyDown={onKeyDown}>
        <h2 id={titleId}>{title}</h2>
        {children}
      </div>
    </div>,
    document.body,
  );
}

// A folding section: a header button that opens and closes it, and a green
// "added" pill while it is closed with something in it. The content is drawn
// only while open, so a closed section holds nothing the form reads.
import { useId, type ReactNode } from "react";

export interface CollapsibleProps {
  title: string;
  open: boolean;
  onToggle: () => void;
  // Whether the section holds anything (the form decides: its text is not blank).
  filled: boolean;
  children: ReactNode;
}

export function Collapsible({ title, open, onToggle, filled, children }: CollapsibleProps) {
  const bodyId = useId();
  return (
    <section className="fold">
      <button type="button" className="fold-head" aria-expanded={open} aria-controls={open ? bodyId : undefined} onClick={onToggle}>
        {`${open ? "▾" : "▸"} ${title}`}
        {!open && filled ? <span className="pill ok">added</span> : null}
      </button>
      {open ? (
        <div id={bodyId} className="fold-body">
          {children}
        </div>
      ) : null}
    </section>
  );
}

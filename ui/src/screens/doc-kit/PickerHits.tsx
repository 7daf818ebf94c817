// The hit list under a picker's search box: one option per hit, the
// highlighted one marked, and the box keeping the focus while a hit is clicked.
import type { ReactNode } from "react";

export interface PickerHitsProps<T> {
  id: string;
  label: string;
  hits: readonly T[];
  active: number;
  optionId: (i: number) => string;
  keyOf: (hit: T) => string;
  onHover: (i: number) => void;
  onPick: (hit: T) => void;
  // A hit shown but not pickable (greyed, marked disabled).
  unpickable?: (hit: T) => boolean;
  children: (hit: T) => ReactNode;
}

export function PickerHits<T>({ id, label, hits, active, optionId, keyOf, onHover, onPick, unpickable, children }: PickerHitsProps<T>) {
  return (
    <ul className="picker-hits" id={id} role="listbox" aria-label={label}>
      {hits.map((hit, i) => {
        const off = unpickable?.(hit);
        return (
          <li
            key={keyOf(hit)}
            id={optionId(i)}
            role="option"
            aria-selected={i === active}
            aria-disabled={off}
            className={`picker-hit${i === active ? " active" : ""}${off ? " unpickable" : ""}`}
            onMouseEnter={() => onHover(i)}
            // The box keeps the focus while a hit is clicked.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => onPick(hit)}
          >
            {children(hit)}
          </li>
        );
      })}
    </ul>
  );
}

// The pick of an open sale order to work against, or none (a direct
// dispatch). The form owns the choice; the picker keeps only its text, its
// list and the highlight. A draft order shows in the list but cannot be
// picked: it has to be submitted on the server first.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import type { OpenOrder } from "../../bridge/gen";
import {
  NO_ORDER_MATCH,
  ORDER_LIST_CLOSE_MS,
  chosenOrderLine,
  moveHighlight,
  orderHitLine,
  orderHits,
  orderPickable,
  orderPlaceholder,
  orderStatusText,
} from "./pickers";
import { PickerHits } from "./PickerHits";

export interface OrderPickerProps {
  orders: readonly OpenOrder[];
  chosen: OpenOrder | null;
  onPick: (order: OpenOrder | null) => void;
}

export function OrderPicker({ orders, chosen, onPick }: OrderPickerProps) {
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const box = useRef<HTMLInputElement>(null);
  const closing = useRef<ReturnType<typeof setTimeout> | null>(null);
  const refocus = useRef(false);
  const id = useId();
  const listId = `${id}-list`;
  const optionId = (i: number) => `${id}-hit-${i}`;

  const hits = orderHits(orders, text);
  const shown = Math.min(highlight, Math.max(0, hits.length - 1));

  const stopClosing = () => {
    if (closing.current !== null) clearTimeout(closing.current);
    closing.current = null;
  };
  useEffect(() => stopClosing, []);

  // After "Direct dispatch instead" the search box is back: put the focus in it.
  useEffect(() => {
    if (!chosen && refocus.current) {
      refocus.current = false;
      box.current?.focus();
    }
  }, [chosen]);

  const pick = (order: OpenOrder) => {
    if (!orderPickable(order)) return;
    stopClosing();
    setOpen(false);
    onPick(order);
  };

  if (chosen) {
    return (
      <div className="field order-picker" role="group" aria-labelledby={`${id}-label`}>
        <span id={`${id}-label`} className="field-label">
          From sale order
        </span>
        <div className="order-chosen">
          <span>
            <b>{chosen.orderNumber}</b> <span className="muted">{chosenOrderLine(chosen)}</span>
          </span>
          <button
            type="button"
            className="secondary"
            onClick={() => {
              setText("");
              setHighlight(0);
              refocus.current = true;
              onPick(null);
            }}
          >
            Direct dispatch instead
          </button>
        </div>
      </div>
    );
  }

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (!open) {
        setOpen(true);
        return;
      }
      setHighlight(moveHighlight(shown, e.key === "ArrowDown" ? 1 : -1, hits.length));
    } else if (e.key === "Enter") {
      const hit = open ? hits[shown] : undefined;
      if (!hit) return;
      // Enter on a hit is the picker's, even on a draft, so it never submits the form.
      e.preventDefault();
      pick(hit);
    } else if (e.key === "Escape" && open) {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
    }
  };

  const listShown = open && (hits.length > 0 || text.trim() !== "");

  return (
    <div className="field order-picker">
      <label htmlFor={`${id}-box`}>
        From sale order <span className="muted">(optional — leave blank for a direct dispatch)</span>
      </label>
      <div className="picker">
        <input
          ref={box}
          id={`${id}-box`}
          type="text"
          role="combobox"
          autoComplete="off"
          aria-autocomplete="list"
          aria-expanded={listShown}
          aria-controls={listId}
          aria-activedescendant={listShown && hits.length > 0 ? optionId(shown) : undefined}
          placeholder={orderPlaceholder(orders.length)}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setHighlight(0);
            setOpen(true);
          }}
          onFocus={() => {
            stopClosing();
            setOpen(true);
          }}
          onBlur={() => {
            stopClosing();
            closing.current = setTimeout(() => {
              closing.current = null;
              setOpen(false);
            }, ORDER_LIST_CLOSE_MS);
          }}
          onKeyDown={onKeyDown}
        />
        {listShown ? (
          hits.length > 0 ? (
            <PickerHits
              id={listId}
              label="Open sale orders"
              hits={hits}
              active={shown}
              optionId={optionId}
              keyOf={(order) => order.id}
              onHover={setHighlight}
              onPick={pick}
              unpickable={(order) => !orderPickable(order)}
            >
              {(order) => (
                <>
                  <span className="picker-hit-main">
                    <span>{order.orderNumber}</span>
                    <span className="muted small">{orderHitLine(order)}</span>
                  </span>
                  <span className={`picker-hit-side small${orderPickable(order) ? " muted" : " draft-note"}`}>{orderStatusText(order)}</span>
                </>
              )}
            </PickerHits>
          ) : (
            <p id={listId} className="picker-none muted" role="status">
              {NO_ORDER_MATCH}
            </p>
          )
        ) : null}
      </div>
    </div>
  );
}

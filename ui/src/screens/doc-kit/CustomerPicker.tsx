// The customer of a document: a search while none is chosen, the chosen
// customer's card with the credit box once one is. The form owns the choice;
// the picker keeps only its text, its hits and the highlight.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import type { CustomerCredit, CustomerRow } from "../../bridge/gen";
import { useLoad } from "../../data";
import { useBridge } from "../../session";
import { cardDetails, creditBox, dueText, findCustomers, hitDetails, moveHighlight } from "./customer";
import { PickerHits } from "./PickerHits";

export interface CustomerPickerProps {
  customer: CustomerRow | null;
  onPick: (customer: CustomerRow | null) => void;
  // "+ New customer" (no text) or "Add “{text}”" (the trimmed text).
  onNewCustomer: (text?: string) => void;
  // None draws no credit box (the challan).
  credit: CustomerCredit | null;
  total: number;
  overLimit: boolean;
  // The document whose total the credit box counts.
  noun?: "order" | "bill";
}

export function CustomerPicker({ customer, onPick, onNewCustomer, credit, total, overLimit, noun }: CustomerPickerProps) {
  const [text, setText] = useState("");
  const box = useRef<HTMLInputElement>(null);
  const labelId = useId();

  if (customer) {
    const box = credit ? creditBox(credit, total, overLimit, noun) : null;
    return (
      <div className="field customer-picker chosen">
        <span className="field-label" id={labelId}>
          Customer
        </span>
        <div className="customer-card" role="group" aria-labelledby={labelId}>
          <div className="customer-card-head">
            <strong className="customer-name" title={customer.name}>
              {customer.name}
            </strong>
            {customer.pending && <span className="pill warn">new · not synced</span>}
            <button
              type="button"
              className="secondary small"
              onClick={() => {
                setText("");
                onPick(null);
              }}
            >
              Change
            </button>
          </div>
          <div className="muted">{cardDetails(customer)}</div>
          {box && (
            <div className="credit-box">
              <span>{box.outstanding}</span>
              <span>{box.limit}</span>
              {box.warning && (
                <span className="credit-warning" role="alert">
                  {box.warning}
                </span>
              )}
            </div>
          )}
        </div>
      </div>
    );
  }

  return <CustomerSearch text={text} setText={setText} box={box} onPick={onPick} onNewCustomer={onNewCustomer} />;
}

interface SearchProps {
  text: string;
  setText: (text: string) => void;
  box: React.RefObject<HTMLInputElement | null>;
  onPick: (customer: CustomerRow) => void;
  onNewCustomer: (text?: string) => void;
}

function CustomerSearch({ text, setText, box, onPick, onNewCustomer }: SearchProps) {
  const { bridge } = useBridge();
  const needle = text.trim();
  const id = useId();
  const listId = `${id}-hits`;
  // The hits are drawn only for the text they were found for; the last
  // answer stays on show (not blinking) while the next one is read.
  const found = useLoad(
    ["doc-kit.customers", needle],
    async () => ({
      needle,
      rows: await findCustomers(needle, { search: (query, limit) => bridge.queries.searchCustomers({ query, limit }) }),
    }),
    { enabled: needle !== "", keepLast: true },
  );
  // The list is closed by a pick or Escape until the text changes again.
  const [closedFor, setClosedFor] = useState<string | null>(null);
  const [highlight, setHighlight] = useState({ needle: "", index: 0 });

  // Drawn: the search box takes the focus (also after "Change").
  useEffect(() => {
    box.current?.focus();
  }, [box]);

  const shown = needle !== "" && closedFor !== needle && found.data && !found.error ? found.data : null;
  const hits = shown?.rows ?? [];
  // A search that lands puts the highlight back on the first hit.
  const active = shown && highlight.needle === shown.needle ? Math.min(highlight.index, Math.max(0, hits.length - 1)) : 0;
  const landed = shown !== null && shown.needle === needle;

  const pick = (row: CustomerRow) => {
    setClosedFor(needle);
    onPick(row);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (hits.length === 0 || !shown) return;
      e.preventDefault();
      setHighlight({ needle: shown.needle, index: moveHighlight(active, hits.length, e.key === "ArrowDown" ? 1 : -1) });
    } else if (e.key === "Enter") {
      e.preventDefault();
      const row = hits[active];
      if (row) pick(row);
    } else if (e.key === "Escape") {
      if (text === "") return;
      e.preventDefault();
      e.stopPropagation();
      setText("");
      setClosedFor(null);
    }
  };

  const optionId = (i: number) => `${id}-hit-${i}`;
  const open = hits.length > 0;

  return (
    <div className="field customer-picker">
      <label htmlFor={`${id}-box`}>Customer</label>
      <div className="picker-row">
        <div className="picker">
          <input
            ref={box}
            id={`${id}-box`}
            type="text"
            role="combobox"
            aria-autocomplete="list"
            aria-expanded={open}
            aria-controls={listId}
            aria-activedescendant={open ? optionId(active) : undefined}
            autoComplete="off"
            spellCheck={false}
            placeholder="Search name, phone or GSTIN…"
            value={text}
            onChange={(e) => {
              setText(e.target.value);
              setClosedFor(null);
            }}
            onKeyDown={onKeyDown}
          />
          {open && (
            <PickerHits
              id={listId}
              label="Customers"
              hits={hits}
              active={active}
              optionId={optionId}
              keyOf={(c) => c.id}
              onHover={(i) => setHighlight({ needle: shown?.needle ?? needle, index: i })}
              onPick={pick}
            >
              {(c) => {
                const due = dueText(c.outstanding);
                const details = hitDetails(c);
                return (
                  <>
                    <span className="picker-hit-main">
                      <span>{c.name}</span>
                      {details && <span className="muted small">{details}</span>}
                    </span>
                    {due && <span className="picker-hit-side">{due}</span>}
                  </>
                );
              }}
            </PickerHits>
          )}
        </div>
        <button type="button" className="secondary" onClick={() => onNewCustomer()}>
          + New customer
        </button>
      </div>
      {landed && hits.length === 0 && closedFor !== needle && (
        <div className="picker-none muted" role="status">
          No customer matches.{" "}
          <button type="button" className="link" onClick={() => onNewCustomer(needle)}>
            {`Add “${needle}”`}
          </button>
        </div>
      )}
    </div>
  );
}

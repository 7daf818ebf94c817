// One serial or IMEI per unit of a line: scanned, typed, or picked from the
// units this computer believes are in stock in the godown. The form owns the
// list; the picker keeps the box's text and its last message.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { SerialUnit } from "../../bridge/gen";
import { useLoad } from "../../data";
import { useBridge } from "../../session";
import { addSerial, serialSuggestions } from "./pickers";
import { SCAN_BOX_ATTRIBUTE } from "./scanner";

export interface SerialPickerProps {
  productId: string;
  godownId: string | null; // empty or null: every godown
  needed: number;
  chosen: readonly string[];
  onChange: (serials: string[]) => void;
}

const NO_UNITS: readonly SerialUnit[] = [];

export function SerialPicker({ productId, godownId, needed, chosen, onChange }: SerialPickerProps) {
  const { bridge } = useBridge();
  const godown = godownId && godownId !== "" ? godownId : null;
  const stock = useLoad(["docLocal.inStockSerials", productId, godown], () => bridge.docLocal.inStockSerials({ productId, godownId: godown }));
  // A failed read offers no units: any code can still be typed.
  const units = stock.error ? NO_UNITS : (stock.data ?? NO_UNITS);

  const [text, setText] = useState("");
  const [message, setMessage] = useState<{ text: string; tone: "warn" | "bad" } | null>(null);
  const box = useRef<HTMLInputElement>(null);
  const refocus = useRef(false);
  const open = chosen.length < needed;
  const suggestions = open ? serialSuggestions(units, chosen, text) : [];

  const add = (code: string) => {
    const outcome = addSerial(units, chosen, needed, code);
    if (outcome.kind === "blank") return;
    if (outcome.kind === "refused") {
      setMessage({ text: outcome.message, tone: "bad" });
      return;
    }
    setText("");
    setMessage(outcome.warning ? { text: outcome.warning, tone: "warn" } : null);
    onChange(outcome.chosen);
    // The next scan goes into the box while more are needed.
    if (outcome.chosen.length < needed) box.current?.focus();
  };

  const remove = (serial: string) => {
    refocus.current = true;
    onChange(chosen.filter((s) => s !== serial));
  };

  // The chip that had the focus is gone once the form takes the new list;
  // the box (back if it had gone) takes it.
  useEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    box.current?.focus();
  }, [chosen]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      // A scanner's Enter adds the code and never submits the form.
      e.preventDefault();
      add(text);
    }
  };

  return (
    <div className="serial-picker">
      <span className="serial-count">{`Serial / IMEI ${chosen.length}/${needed}:`}</span>
      {chosen.map((serial) => (
        <span key={serial} className="chip plain serial-chip">
          {serial}
          <button type="button" className="chip-x" aria-label={`Remove ${serial}`} title="Remove" onClick={() => remove(serial)}>
            ×
          </button>
        </span>
      ))}
      {open ? (
        <>
          <input
            ref={box}
            type="text"
            className="serial-box"
            aria-label="Serial or IMEI"
            autoComplete="off"
            placeholder="Scan or type, Enter"
            // A serial scanned here is this box's, not an item for the bill.
            {...{ [SCAN_BOX_ATTRIBUTE]: "" }}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKeyDown}
          />
          {suggestions.map((unit) => (
            <button key={unit.serial} type="button" className="chip-add" title={unit.imei ? `IMEI ${unit.imei}` : undefined} onClick={() => add(unit.serial)}>
              {`+ ${unit.serial}`}
            </button>
          ))}
        </>
      ) : null}
      {message ? (
        <p className={`serial-message ${message.tone}`} role={message.tone === "bad" ? "alert" : "status"}>
          {message.text}
        </p>
      ) : null}
    </div>
  );
}

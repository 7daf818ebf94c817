// The item search of a document form, typed or scanned. Enter adds the item
// the text names exactly (a scanned barcode or a SKU), else the highlighted
// hit; a click adds a hit and leaves the list for the next click. What adding
// does to the document is the form's.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import type { ProductRow } from "../../bridge/gen";
import { useLoad } from "../../data";
import { useBridge } from "../../session";
import { moveHighlight } from "./customer";
import { ADDED_FLASH_MS, ITEM_HITS, findForEnter, hitFigures, type ItemLookup, type ShownHits } from "./item";
import { SCAN_BOX_ATTRIBUTE } from "./scanner";
import { PickerHits } from "./PickerHits";

export interface ItemPickerProps {
  // The form's item search box: the form's "▦ Scan barcode" button focuses it
  // and selects its text.
  inputRef: RefObject<HTMLInputElement | null>;
  onAdd: (item: ProductRow) => void;
  // The godown whose stock the hits show; empty for the company-wide figure.
  godownId: string;
}

export function ItemPicker({ inputRef, onAdd, godownId }: ItemPickerProps) {
  const { bridge } = useBridge();
  const [text, setText] = useState("");
  const [highlight, setHighlight] = useState({ needle: "", index: 0 });
  const [flash, setFlash] = useState<string | null>(null);
  const id = useId();
  const listId = `${id}-hits`;
  const needle = text.trim();
  const typed = useRef(text);
  typed.current = text;
  // Enters are worked through one after another, so scans are added in the
  // order they were made even when one look-up answers later than the next.
  const enters = useRef<Promise<void>>(Promise.resolve());
  const mounted = useRef(true);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (flashTimer.current) clearTimeout(flashTimer.current);
    };
  }, []);

  const found = useLoad(
    ["doc-kit.items", needle],
    async () => ({ needle, rows: await bridge.queries.searchProducts({ query: needle, limit: ITEM_HITS }) }),
    { enabled: needle !== "", keepLast: true },
  );
  const shown = needle !== "" && found.data && !found.error ? found.data : null;
  const hits = shown?.rows ?? [];
  const active = shown && highlight.needle === shown.needle ? Math.min(highlight.index, Math.max(0, hits.length - 1)) : 0;

  const ids = hits.map((h) => h.id);
  // The stock of the hits per godown; a failed read leaves each hit's total.
  const stock = useLoad(["doc-kit.items.stock", ids], () => bridge.docLocal.stockByGodown({ productIds: ids }), {
    enabled: godownId !== "" && ids.length > 0,
    keepLast: true,
  });
  const stockMap = stock.error ? undefined : stock.data;

  const lookup: ItemLookup = {
    byCode: (code) => bridge.queries.productByCode({ code }),
    search: (query, limit) => bridge.queries.searchProducts({ query, limit }),
  };

  const add = (row: ProductRow) => {
    onAdd(row);
    setFlash(`Added ${row.name}`);
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => {
      flashTimer.current = null;
      if (mounted.current) setFlash(null);
    }, ADDED_FLASH_MS);
    inputRef.current?.focus();
  };

  const enter = () => {
    const entered = text;
    if (entered.trim() === "") return;
    const onShow: ShownHits | null = shown ? { needle: shown.needle, rows: shown.rows, highlighted: active } : null;
    // The box is emptied at once for the next scan; the text comes back if
    // nothing matched and nothing has been typed since.
    setText("");
    enters.current = enters.current.then(async () => {
      const row = await findForEnter(entered, onShow, lookup);
      if (!mounted.current) return;
      if (row) add(row);
      else if (typed.current === "") setText(entered);
    });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (!shown || hits.length === 0) return;
      e.preventDefault();
      setHighlight({ needle: shown.needle, index: moveHighlight(active, hits.length, e.key === "ArrowDown" ? 1 : -1) });
    } else if (e.key === "Enter") {
      e.preventDefault();
      enter();
    } else if (e.key === "Escape") {
      if (text === "") return;
      e.preventDefault();
      e.stopPropagation();
      setText("");
    }
  };

  const optionId = (i: number) => `${id}-hit-${i}`;
  const open = hits.length > 0;

  return (
    <div className="item-picker">
      <div className="picker">
        <input
          ref={inputRef}
          type="text"
          role="combobox"
          aria-label="Add item"
          aria-autocomplete="list"
          aria-expanded={open}
          aria-controls={listId}
          aria-activedescendant={open ? optionId(active) : undefined}
          autoComplete="off"
          spellCheck={false}
          placeholder="Search item name, SKU or barcode… (Enter adds)"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          {...{ [SCAN_BOX_ATTRIBUTE]: "" }}
        />
        {open && (
          <PickerHits
            id={listId}
            label="Items"
            hits={hits}
            active={active}
            optionId={optionId}
            keyOf={(row) => row.id}
            onHover={(i) => setHighlight({ needle: shown?.needle ?? needle, index: i })}
            onPick={add}
          >
            {(row) => {
              const f = hitFigures(row, godownId, stockMap);
              return (
                <>
                  <span className="picker-hit-main">
                    <span>{row.name}</span>
                    {f.details && <span className="muted small">{f.details}</span>}
                  </span>
                  <span className="picker-hit-side">
                    {f.price} · <span className={f.tone ? `stock-${f.tone}` : "muted"}>{f.stock}</span>
                  </span>
                </>
              );
            }}
          </PickerHits>
        )}
      </div>
      <span className="item-added" role="status" aria-live="polite" title={flash ?? undefined}>
        {flash ?? ""}
      </span>
    </div>
  );
}

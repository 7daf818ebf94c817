// The stock screen: what is on the shelf, across every godown or in one, with
// its value at cost, and the physical count of one godown. A count is saved
// with or without the line: each line carries the quantity this computer
// showed when it was counted, so it applies correctly however late it lands.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { StockRow, StockSummaryRow } from "../../bridge/gen";
import { useLoad } from "../../data";
import { money, qty } from "../../format";
import { useBridge } from "../../session";
import { useConfirm } from "../../shell/ConfirmDialog";
import { Field, NumCell } from "../doc-kit";
import {
  DIFFERENCE_BLANK,
  DISCARD_COUNT,
  DISCARD_FOR_GODOWN,
  MATCHES,
  NOTHING_COUNTABLE,
  NOTHING_TO_SHOW,
  NO_COUNTS,
  REASONS,
  SHEET_LIMIT,
  STOCK_LIMIT,
  canSaveCount,
  countButton,
  countInput,
  countOutcome,
  countable,
  countedLines,
  dash,
  difference,
  failureText,
  godownChoices,
  hiddenCounts,
  hiddenNote,
  wrongNote,
  onHand,
  reasonLabel,
  saveLabel,
  somethingTyped,
  totals,
  withCount,
  type Counts,
  type Reason,
} from "./stock-model";

// One line per row (long texts are cut with an ellipsis), so every row is this tall.
const ROW_HEIGHT = 37;

interface Outcome {
  tone: "ok" | "warn";
  text: string;
}

// What the count panel holds while it is open. It lives on the screen so
// that closing the panel or changing the godown can tell whether anything
// typed would be lost.
interface CountState {
  counts: Counts;
  reason: Reason;
  notes: string;
  banner: string | null;
  // The request id of this count's last refused save: the next save replaces it.
  refused: string | null;
}

const NEW_COUNT: CountState = { counts: NO_COUNTS, reason: "STOCK_TAKE", notes: "", banner: null, refused: null };

export function Stock() {
  const { bridge } = useBridge();
  const { ask, dialog } = useConfirm();
  const [godownId, setGodownId] = useState("");
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState(false);
  const [count, setCount] = useState<CountState>(NEW_COUNT);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);

  const godowns = useLoad(["stock", "listGodowns"], () => bridge.queries.listGodowns({}), { keepLast: true });
  const stock = useLoad(
    ["stock", "stockInGodown", godownId, search, STOCK_LIMIT],
    () => bridge.queries.stockInGodown({ godownId: godownId === "" ? null : godownId, query: search, limit: STOCK_LIMIT }),
    { keepLast: true },
  );
  // A failed read shows as nothing; the reads are local and re-run with the next sync.
  const rows = stock.error ? [] : (stock.data ?? []);
  const choices = godownChoices(godowns.error ? [] : (godowns.data ?? []));
  const sum = totals(rows);
  const button = countButton(open, godownId);
  const panelShown = open && godownId !== "";

  // Focus goes back to the button once the panel has gone and the button is
  // enabled again.
  useEffect(() => {
    if (open || busy || !refocus.current) return;
    refocus.current = false;
    toggle.current?.focus();
  }, [open, busy]);

  const typed = somethingTyped(count.counts, count.notes);

  const close = () => {
    refocus.current = true;
    setOpen(false);
    setCount(NEW_COUNT);
  };
  // Nothing typed is thrown away without asking.
  const askToClose = async () => {
    if (busy) return;
    if (typed && !(await ask(DISCARD_COUNT))) return;
    close();
  };

  const chooseGodown = async (next: string) => {
    if (next === godownId) return;
    if (panelShown && typed && !(await ask(DISCARD_FOR_GODOWN))) return;
    setCount(NEW_COUNT);
    if (next === "") setOpen(false);
    setGodownId(next);
  };

  return (
    <section className="stock" aria-labelledby="stock-title">
      <h1 id="stock-title">Stock</h1>
      <div className="stock-bar">
        <Field label="Godown" className="stock-godown">
          <select value={godownId} disabled={busy} onChange={(e) => void chooseGodown(e.target.value)}>
            {choices.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Search" className="stock-search">
          <input type="search" placeholder="Name or code" value={search} onChange={(e) => setSearch(e.target.value)} />
        </Field>
        <p className="stock-totals" aria-live="polite">
          <span>{sum.items}</span>
          <strong>{sum.value}</strong>
        </p>
        <button
          ref={toggle}
          type="button"
          className={open ? "secondary" : "primary"}
          aria-expanded={panelShown}
          title={button.title}
          disabled={button.disabled || busy}
          onClick={() => (open ? void askToClose() : setOpen(true))}
        >
          {button.label}
        </button>
      </div>
      {panelShown && (
        <CountPanel
          godownId={godownId}
          count={count}
          setCount={setCount}
          busy={busy}
          setBusy={setBusy}
          onEscape={() => void askToClose()}
          onSaved={(o) => {
            setOutcome(o);
            close();
            stock.reload();
          }}
        />
      )}
      {outcome && (
        <p className={`banner ${outcome.tone}`} role="status">
          {outcome.text}
        </p>
      )}
      {rows.length === 0 ? (
        stock.data === undefined && !stock.error ? null : <p className="muted stock-empty">{NOTHING_TO_SHOW}</p>
      ) : (
        <StockTable rows={rows} />
      )}
      {dialog}
    </section>
  );
}

function CountPanel({
  godownId,
  count,
  setCount,
  busy,
  setBusy,
  onEscape,
  onSaved,
}: {
  godownId: string;
  count: CountState;
  setCount: (update: (c: CountState) => CountState) => void;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  onEscape: () => void;
  onSaved: (outcome: Outcome) => void;
}) {
  const { bridge } = useBridge();
  const [find, setFind] = useState("");
  const findBox = useRef<HTMLInputElement>(null);
  // Set and tested with nothing between, so a second press sends nothing.
  const inFlight = useRef(false);
  const sheet = useLoad(
    ["stock", "countableInGodown", godownId, find, SHEET_LIMIT],
    () => bridge.queries.countableInGodown({ godownId, query: find, limit: SHEET_LIMIT }),
    { keepLast: true },
  );
  const shown = countable(sheet.error ? [] : (sheet.data ?? []));
  const lines = countedLines(count.counts, shown);
  const hidden = hiddenCounts(count.counts, shown);
  const note = hiddenNote(hidden);
  const wrong = wrongNote(count.counts);

  useEffect(() => {
    findBox.current?.focus();
  }, []);

  const save = async () => {
    if (inFlight.current) return;
    const input = countInput({ godownId, reason: count.reason, notes: count.notes }, count.counts, shown);
    if (input === null) return;
    inFlight.current = true;
    setBusy(true);
    setCount((c) => ({ ...c, banner: null }));
    try {
      const result = await bridge.records.saveStockCount(
        count.refused !== null ? { count: input, replaces: count.refused } : { count: input },
      );
      const outcome = countOutcome(result, input.lines.length);
      if (outcome.kind === "refused") setCount((c) => ({ ...c, banner: outcome.text, refused: outcome.requestId }));
      else onSaved({ tone: outcome.tone, text: outcome.text });
    } catch (e) {
      setCount((c) => ({ ...c, banner: failureText(e) }));
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === "Escape" && !e.defaultPrevented) {
      e.preventDefault();
      onEscape();
    }
  };

  return (
    <section className="card stock-count" aria-labelledby="stock-count-title" onKeyDown={onKeyDown}>
      <h2 id="stock-count-title">Physical count</h2>
      {count.banner !== null && (
        <p className="banner bad" role="alert">
          {count.banner}
        </p>
      )}
      <div className="stock-count-row">
        <Field label="Find item">
          <input ref={findBox} type="search" placeholder="Name or code" value={find} onChange={(e) => setFind(e.target.value)} />
        </Field>
        <Field label="Reason">
          <select value={count.reason} onChange={(e) => setCount((c) => ({ ...c, reason: e.target.value as Reason }))}>
            {REASONS.map((r) => (
              <option key={r} value={r}>
                {reasonLabel(r)}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Notes" className="stock-count-notes">
          <input value={count.notes} autoComplete="off" onChange={(e) => setCount((c) => ({ ...c, notes: e.target.value }))} />
        </Field>
      </div>
      {shown.length === 0 ? (
        sheet.data === undefined && !sheet.error ? null : <p className="muted">{NOTHING_COUNTABLE}</p>
      ) : (
        <CountSheet rows={shown} counts={count.counts} onType={(row, text) => setCount((c) => ({ ...c, counts: withCount(c.counts, row, text) }))} />
      )}
      <div className="stock-count-foot">
        <div>
          {wrong !== null && (
            <p className="field-error" role="alert">
              {wrong}
            </p>
          )}
          {note !== null && <p className="stock-count-hidden">{note}</p>}
        </div>
        <button type="button" className="primary" disabled={!canSaveCount(count.counts, busy)} onClick={() => void save()}>
          {saveLabel(lines.length, hidden.length, busy)}
        </button>
      </div>
    </section>
  );
}

function CountSheet({ rows, counts, onType }: { rows: readonly StockRow[]; counts: Counts; onType: (row: StockRow, text: string) => void }) {
  return (
    <div className="stock-sheet" data-num-grid>
      <table>
        <thead>
          <tr>
            <th scope="col">Item</th>
            <th scope="col">System says</th>
            <th scope="col">Counted</th>
            <th scope="col">Difference</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row, i) => {
            const c = counts.get(row.productId);
            const d = difference(c);
            return (
              <tr key={row.productId}>
                <td>
                  {row.name}
                  {row.sku && <span className="muted">{` ${row.sku}`}</span>}
                </td>
                <td className="muted">{`${qty(row.quantity)}${row.unit ? ` ${row.unit}` : ""}`}</td>
                <td>
                  <NumCell
                    aria-label={`Counted ${row.name}`}
                    row={i}
                    col={0}
                    value={c ? Number(c.text) || 0 : 0}
                    blank={c === undefined}
                    signed
                    {...(d.kind === "wrong" ? { "aria-invalid": true, "aria-describedby": `count-wrong-${row.productId}` } : {})}
                    onChange={(_, text) => onType(row, text)}
                  />
                </td>
                <td>
                  {d.kind === "blank" ? (
                    <span className="muted">{DIFFERENCE_BLANK}</span>
                  ) : d.kind === "wrong" ? (
                    <span id={`count-wrong-${row.productId}`} className="field-error">
                      {d.text}
                    </span>
                  ) : d.kind === "matches" ? (
                    <span className="pill count-ok">{MATCHES}</span>
                  ) : (
                    <span className="pill count-off">{d.text}</span>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

// Up to 5000 rows: only those in view are drawn, between two spacer rows that
// keep the table's height, so it scrolls as one table.
function StockTable({ rows }: { rows: readonly StockSummaryRow[] }) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 12,
  });
  const items = virtualizer.getVirtualItems();
  const top = items[0]?.start ?? 0;
  const bottom = virtualizer.getTotalSize() - (items[items.length - 1]?.end ?? 0);
  return (
    <div ref={scroller} className="stock-table" tabIndex={0} role="region" aria-label="Stock on hand">
      <table aria-rowcount={rows.length + 1}>
        <thead>
          <tr aria-rowindex={1}>
            <th scope="col">Item</th>
            <th scope="col">Code</th>
            <th scope="col">Category</th>
            <th scope="col">On hand</th>
            <th scope="col">Value</th>
          </tr>
        </thead>
        <tbody>
          {top > 0 && (
            <tr aria-hidden="true" className="spacer" style={{ height: top }}>
              <td colSpan={5} />
            </tr>
          )}
          {items.map((item) => {
            const row = rows[item.index]!;
            const has = onHand(row);
            return (
              <tr key={row.productId} aria-rowindex={item.index + 2} style={{ height: ROW_HEIGHT }}>
                <td title={row.name}>{row.name}</td>
                <td>{dash(row.sku)}</td>
                <td>{dash(row.category)}</td>
                <td>
                  {has.low ? (
                    <span className="pill low-stock">{has.unit ? `${has.figure} ${has.unit}` : has.figure}</span>
                  ) : (
                    <>
                      {has.figure}
                      {has.unit && <span className="muted">{` ${has.unit}`}</span>}
                    </>
                  )}
                </td>
                <td>{money(row.value)}</td>
              </tr>
            );
          })}
          {bottom > 0 && (
            <tr aria-hidden="true" className="spacer" style={{ height: bottom }}>
              <td colSpan={5} />
            </tr>
          )}
        </tbody>
      </table>
    </div>
  );
}

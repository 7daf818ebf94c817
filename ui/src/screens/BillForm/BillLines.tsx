// The bill's line table. Each row is memoised on its own figures, so a
// keystroke in one quantity redraws that row and the totals, not every line.
// Its rows are drawn as grid rows (see BillForm.css), so the table's roles
// are spelled out for assistive technology.
import { memo } from "react";
import type { GodownRow } from "../../bridge/gen";
import { money, qty } from "../../format";
import { CopyIcon, NumCell, SerialPicker, TrashIcon } from "../doc-kit";
import { availableOf, lineAmount, stockHint, type BillErrors, type LineChange, type LineErrors, type StockMap } from "./bill-model";
import type { BLine, BState } from "./types";

export interface LineHandlers {
  edit: (key: string, change: LineChange) => void;
  godown: (key: string, godownId: string) => void;
  duplicate: (key: string) => void;
  remove: (key: string) => void;
}

export interface BillLinesProps {
  s: Pick<BState, "lines" | "source" | "taxInclusive" | "godownId">;
  godowns: readonly GodownRow[];
  stock: StockMap | undefined;
  errors: BillErrors;
  on: LineHandlers;
}

const SHORT_BY = 0.000000001;

export function BillLines({ s, godowns, stock, errors, on }: BillLinesProps) {
  if (s.lines.length === 0) {
    return (
      <>
        <p className="line-table-empty muted">No items added yet — search or scan above.</p>
        {errors.items ? (
          <p className="field-error" role="alert">
            {errors.items}
          </p>
        ) : null}
      </>
    );
  }
  const challan = s.source?.kind === "challan";
  const several = godowns.length > 1;
  const showWarehouse = several && !challan;
  const columns = showWarehouse ? 11 : 10;
  return (
    <div className={`line-table-wrap bill-line-table${showWarehouse ? " with-wh" : ""}`} data-num-grid="">
      <table className="line-table" role="table">
        <thead role="rowgroup">
          <tr role="row">
            <th role="columnheader">#</th>
            <th role="columnheader">Item</th>
            {showWarehouse ? <th role="columnheader">Warehouse</th> : null}
            <th role="columnheader" className="num">Available</th>
            <th role="columnheader" className="num">Qty</th>
            <th role="columnheader">UOM</th>
            <th role="columnheader" className="num">Rate</th>
            <th role="columnheader" className="num">Disc %</th>
            <th role="columnheader" className="num">Tax %</th>
            <th role="columnheader" className="num">Amount</th>
            <th role="columnheader">
              <span className="sr-only">Actions</span>
            </th>
          </tr>
        </thead>
        <tbody role="rowgroup">
          {s.lines.map((line, i) => {
            const available = availableOf(line, s.godownId, stock, several);
            const counts = !challan && !line.isService;
            return (
              <LineRow
                key={line.key}
                line={line}
                index={i}
                columns={columns}
                inclusive={s.taxInclusive}
                warehouses={showWarehouse ? godowns : null}
                billGodown={s.godownId}
                available={counts ? available : null}
                short={counts && line.quantity - available > SHORT_BY}
                hint={counts ? stockHint(line.productId, stock, godowns) : ""}
                errors={errors.lines[line.key]}
                on={on}
              />
            );
          })}
        </tbody>
      </table>
      {errors.items ? (
        <p className="field-error" role="alert">
          {errors.items}
        </p>
      ) : null}
    </div>
  );
}

interface LineRowProps {
  line: BLine;
  index: number;
  columns: number;
  inclusive: boolean;
  warehouses: readonly GodownRow[] | null;
  billGodown: string;
  available: number | null; // null: not counted (a service, a challan's line)
  short: boolean;
  hint: string;
  errors: LineErrors | undefined;
  on: LineHandlers;
}

const itemDetails = (l: BLine): string =>
  [l.sku, l.hsnCode ? `HSN ${l.hsnCode}` : null, l.gstRate === 0 ? "nil-rated / exempt" : null].filter((p): p is string => !!p).join(" · ");

function CellError({ text }: { text: string | undefined }) {
  return text ? (
    <span className="field-error" role="alert">
      {text}
    </span>
  ) : null;
}

const LineRow = memo(function LineRow({ line: l, index, columns, inclusive, warehouses, billGodown, available, short, hint, errors, on }: LineRowProps) {
  const n = index + 1;
  const details = itemDetails(l);
  const serialPicking = l.trackSerial && !l.locked;
  const lockedSerials = l.locked && l.serials.length > 0;
  const extra = short || serialPicking || lockedSerials || !!errors?.serials;
  return (
    <>
      <tr role="row" className={short ? "short" : undefined}>
        <td role="cell" className="num">{n}</td>
        <td role="cell" className="line-item">
          <div className="line-name">{l.name}</div>
          {details ? <div className="line-detail muted">{details}</div> : null}
        </td>
        {warehouses ? (
          <td role="cell">
            <select aria-label={`Warehouse, line ${n}`} value={l.godownId || billGodown} onChange={(e) => on.godown(l.key, e.target.value)}>
              {warehouses.map((g) => (
                <option key={g.id} value={g.id}>
                  {g.name}
                </option>
              ))}
            </select>
          </td>
        ) : null}
        <td role="cell" className="num" title={hint || undefined}>
          {available === null ? "—" : qty(available)}
        </td>
        <td role="cell" className={`num${errors?.quantity ? " has-error" : ""}`}>
          {l.locked ? (
            <span aria-label={`Qty, line ${n}`}>{qty(l.quantity)}</span>
          ) : (
            <NumCell aria-label={`Qty, line ${n}`} value={l.quantity} row={index} col={0} onChange={(v) => on.edit(l.key, { quantity: v })} />
          )}
          <CellError text={errors?.quantity} />
        </td>
        <td role="cell">{l.unit || "—"}</td>
        <td role="cell" className={`num${errors?.rate ? " has-error" : ""}`}>
          <NumCell aria-label={`Rate, line ${n}`} value={l.rate} row={index} col={1} onChange={(v) => on.edit(l.key, { rate: v })} />
          <CellError text={errors?.rate} />
        </td>
        <td role="cell" className={`num${errors?.discountPercent ? " has-error" : ""}`}>
          <NumCell aria-label={`Disc %, line ${n}`} value={l.discountPercent} max={100} row={index} col={2} onChange={(v) => on.edit(l.key, { discountPercent: v })} />
          <CellError text={errors?.discountPercent} />
        </td>
        <td role="cell" className={`num${errors?.gstRate ? " has-error" : ""}`}>
          <NumCell aria-label={`Tax %, line ${n}`} value={l.gstRate} max={100} row={index} col={3} onChange={(v) => on.edit(l.key, { gstRate: v })} />
          <CellError text={errors?.gstRate} />
        </td>
        <td role="cell" className="num line-amount">{money(lineAmount(l, inclusive))}</td>
        <td role="cell" className="line-actions">
          {l.locked ? null : (
            <button type="button" className="secondary icon" title="Duplicate line" aria-label={`Duplicate line ${n}`} onClick={() => on.duplicate(l.key)}>
              <CopyIcon />
            </button>
          )}
          <button type="button" className="secondary icon" title="Remove line" aria-label={`Remove line ${n}`} onClick={() => on.remove(l.key)}>
            <TrashIcon />
          </button>
        </td>
      </tr>
      {extra ? (
        <tr role="row" className={`line-extra${short ? " short" : ""}`}>
          <td role="cell" colSpan={columns}>
            {short && available !== null ? (
              <div className="line-short">{`Available ${qty(available)} · Requested ${qty(l.quantity)} · Shortage ${qty(l.quantity - available)}`}</div>
            ) : null}
            {serialPicking ? (
              <div data-serials="">
                <SerialPicker
                  productId={l.productId}
                  godownId={l.godownId || billGodown}
                  needed={Math.max(0, Math.round(l.quantity))}
                  chosen={l.serials}
                  onChange={(serials) => on.edit(l.key, { serials })}
                />
              </div>
            ) : null}
            {lockedSerials ? <div className="muted">{`Serials from the challan: ${l.serials.join(", ")}`}</div> : null}
            <CellError text={errors?.serials} />
          </td>
        </tr>
      ) : null}
    </>
  );
});

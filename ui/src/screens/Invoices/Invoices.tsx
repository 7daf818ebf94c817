// The invoices screen: the company's bills as this computer last received
// them, whoever raised them, and one bill opened with its lines. Everything
// is read from the mirror, so it works offline; only the PDF needs the
// service, which draws it.
//
// At most 300 rows are listed, so the table is drawn whole (no virtualising):
// each row is a real focusable row that Up and Down can move to.
import { useRef, useState, type KeyboardEvent } from "react";
import type { InvoiceRow, InvoiceTotals } from "../../bridge/gen";
import { useLoad } from "../../data";
import { money, todayIso } from "../../format";
import { useBridge, useSession } from "../../session";
import { useNav } from "../../shell/nav";
import { Field } from "../doc-kit";
import { BillPanel } from "./BillPanel";
import {
  LIST_LIMIT,
  SHOW_CHOICES,
  countText,
  dateText,
  dueText,
  emptyText,
  rowStep,
  shownRows,
  statusPill,
  totalsText,
  type ShowStatus,
} from "./invoices-model";

const NO_TOTALS: InvoiceTotals = { count: 0, billed: 0, due: 0 };

export function Invoices() {
  const { bridge } = useBridge();
  const { lastSyncAt } = useSession();
  const nav = useNav();
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState<ShowStatus>("");
  const list = useLoad(
    ["invoices", "list", search, status, LIST_LIMIT],
    () => bridge.queries.listInvoices({ q: search, status, limit: LIST_LIMIT }),
    { keepLast: true },
  );
  const totalsRead = useLoad(["invoices", "totals"], () => bridge.queries.invoiceTotals({}));
  const totals = totalsRead.error ? NO_TOTALS : (totalsRead.data ?? NO_TOTALS);
  // The day moves at midnight; a sync landing reads the list again and with it today.
  const today = todayIso();
  // A failed read shows as no bills; the reads are local and re-run with the next sync.
  const rows = list.error ? [] : shownRows(list.data ?? [], status, today);

  const [opened, setOpened] = useState<InvoiceRow | null>(null);
  // The opened bill as the last read has it (a sync may have paid it meanwhile).
  const openRow = opened ? (rows.find((r) => r.id === opened.id) ?? opened) : null;

  const rowRefs = useRef(new Map<string, HTMLTableRowElement>());
  const [cursor, setCursor] = useState(0);
  const at = Math.min(cursor, Math.max(0, rows.length - 1));
  const panelFocus = useRef(false);

  const open = (row: InvoiceRow, index: number, byKey: boolean) => {
    setCursor(index);
    setOpened(row);
    panelFocus.current = byKey;
  };
  const close = () => {
    const id = openRow?.id;
    setOpened(null);
    if (id) rowRefs.current.get(id)?.focus();
  };

  const onRowKey = (e: KeyboardEvent<HTMLTableRowElement>, row: InvoiceRow, index: number) => {
    if (e.key === "Enter") {
      e.preventDefault();
      open(row, index, true);
      return;
    }
    const next = rowStep(e.key, index, rows.length);
    if (next === null) return;
    e.preventDefault();
    setCursor(next);
    rowRefs.current.get(rows[next]!.id)?.focus();
  };

  const onScreenKey = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== "Escape" || !openRow || e.defaultPrevented) return;
    e.preventDefault();
    close();
  };

  const money2 = totalsText(totals.billed, totals.due);

  return (
    <section className="invoices" aria-labelledby="invoices-title" onKeyDown={onScreenKey}>
      <div className="invoices-head">
        <h1 id="invoices-title">Invoices</h1>
        <button type="button" className="primary" onClick={() => nav.go("/pos")}>
          + New invoice
        </button>
      </div>
      <div className="invoices-bar">
        <Field label="Search" className="invoices-search">
          <input type="search" placeholder="Number or customer" value={search} onChange={(e) => setSearch(e.target.value)} />
        </Field>
        <Field label="Show" className="invoices-show">
          <select value={status} onChange={(e) => setStatus(e.target.value as ShowStatus)}>
            {SHOW_CHOICES.map((c) => (
              <option key={c.label} value={c.status}>
                {c.label}
              </option>
            ))}
          </select>
        </Field>
        <div className="invoices-totals" aria-live="polite">
          <span>{countText(totals.count)}</span>
          <span>
            <strong>{money2.billed}</strong>
            {money2.rest}
          </span>
        </div>
      </div>
      {openRow ? (
        <BillPanel key={openRow.id} row={openRow} today={today} takeFocus={panelFocus.current} onClose={close} />
      ) : null}
      {rows.length === 0 ? (
        list.data === undefined && !list.error ? null : <p className="muted invoices-empty">{emptyText(search, status, lastSyncAt)}</p>
      ) : (
        <div className="invoices-table">
          <table aria-label="Bills">
            <thead>
              <tr>
                <th scope="col">Number</th>
                <th scope="col">Date</th>
                <th scope="col">Customer</th>
                <th scope="col">Status</th>
                <th scope="col" className="num">
                  Total
                </th>
                <th scope="col" className="num">
                  Due
                </th>
                <th scope="col">
                  <span className="visually-hidden">Open</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row, index) => {
                const pill = statusPill(row, today);
                const active = openRow?.id === row.id;
                return (
                  <tr
                    key={row.id}
                    ref={(el) => {
                      if (el) rowRefs.current.set(row.id, el);
                      else rowRefs.current.delete(row.id);
                    }}
                    tabIndex={index === at ? 0 : -1}
                    className={active ? "active" : undefined}
                    aria-current={active ? "true" : undefined}
                    onClick={() => open(row, index, false)}
                    onKeyDown={(e) => onRowKey(e, row, index)}
                    onFocus={() => setCursor(index)}
                  >
                    <td>{row.invoiceNumber}</td>
                    <td>{dateText(row.invoiceDate)}</td>
                    <td title={row.customerName}>{row.customerName}</td>
                    <td>
                      <span className={`chip ${pill.tone}`}>{pill.text}</span>
                    </td>
                    <td className="num">{money(row.totalAmount)}</td>
                    <td className="num">{dueText(row.amountDue)}</td>
                    <td className="muted open-cue">Open ›</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

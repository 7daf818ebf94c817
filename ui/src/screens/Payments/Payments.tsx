// Payments in: money received against a bill, recorded with or without the
// line. Online the unpaid bills are the office's own list, offline this
// computer's mirror; either way payments still queued here are taken off the
// balances shown.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useLoad } from "../../data";
import { localDate, money, todayIso } from "../../format";
import { useConfirm } from "../../shell/ConfirmDialog";
import { useBridge, useSession } from "../../session";
import { Field, Row } from "../doc-kit";
import {
  LIST_LIMIT,
  MODES,
  NO_AMOUNT,
  SEARCH_WAIT_MS,
  SYNC_POLL_MS,
  amountFault,
  amountOf,
  canReceive,
  cleanAmount,
  countLine,
  doneFigures,
  emptyText,
  firstSyncState,
  fullAmount,
  halfAmount,
  headNote,
  isOverPayment,
  newReceive,
  overPaymentQuestion,
  overdueHint,
  paymentInput,
  readDue,
  receiveLabel,
  referenceLabel,
  referencePlaceholder,
  saveFailure,
  saveOutcome,
  strip,
  syncChip,
  totalDue,
  type Due,
  type Mode,
  type Payment,
  type ReceiveForm,
} from "./payments-model";

export function Payments() {
  const { bridge } = useBridge();
  const { online } = useSession();
  const [search, setSearch] = useState("");
  // The text the list answers: the search box's, 250 ms after the last
  // change, or at once when it is emptied.
  const [query, setQuery] = useState("");
  useEffect(() => {
    const q = search.trim();
    if (q === "") {
      setQuery("");
      return;
    }
    const wait = setTimeout(() => setQuery(q), SEARCH_WAIT_MS);
    return () => clearTimeout(wait);
  }, [search]);

  const list = useLoad(
    ["payments", "due", online, query],
    () =>
      readDue(
        {
          queued: () => bridge.docLocal.queuedPaymentsByInvoice({}),
          office: (q) => bridge.invoices.searchDue({ q }),
          mirror: (q) => bridge.queries.listInvoices({ q, status: "UNPAID", limit: LIST_LIMIT }),
        },
        online,
        query,
      ),
    { keepLast: true },
  );
  const answer = list.data;
  const source = answer?.source ?? "local";

  const [picked, setPicked] = useState<Due | null>(null);
  const [last, setLast] = useState<Payment | null>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  useEffect(() => searchBox.current?.focus(), []);

  const pick = (row: Due) => {
    setLast(null);
    setPicked(row);
  };

  // Enter picks the only row listed for the text in the box. While the
  // re-read for that text is still waiting its turn, it is run at once and
  // the pick waits for its answer, so a bill from the last search is never
  // taken.
  const pickWhenRead = useRef<string | null>(null);
  useEffect(() => {
    const wanted = pickWhenRead.current;
    if (wanted === null || list.loading || answer?.query !== wanted) return;
    pickWhenRead.current = null;
    const only = answer.rows.length === 1 ? answer.rows[0] : undefined;
    if (only) pick(only);
  }, [answer, list.loading]);

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
    e.preventDefault();
    const q = search.trim();
    pickWhenRead.current = q;
    if (q !== query) setQuery(q);
    else if (answer?.query === q && !list.loading) {
      pickWhenRead.current = null;
      const only = answer.rows.length === 1 ? answer.rows[0] : undefined;
      if (only) pick(only);
    }
  };

  const unpick = () => {
    setPicked(null);
    searchBox.current?.focus();
  };

  const rows = answer?.rows ?? [];

  return (
    <section className="payments" aria-labelledby="payments-title">
      <header className="payments-head">
        <h1 id="payments-title">Payment Received</h1>
        <span className={`payments-source ${source}`}>{headNote(source)}</span>
      </header>
      <div className="payments-body">
        <div className="payments-main card">
          <h2 id="payments-find">Find the bill</h2>
          <input
            ref={searchBox}
            type="search"
            className="payments-search"
            aria-labelledby="payments-find"
            placeholder="Invoice number, customer name or phone"
            value={search}
            autoComplete="off"
            onChange={(e) => {
              pickWhenRead.current = null;
              setSearch(e.target.value);
            }}
            onKeyDown={onSearchKey}
          />
          {answer === undefined ? (
            <p className="muted">Loading…</p>
          ) : rows.length === 0 ? (
            <p className="muted payments-empty">{emptyText(answer.query, answer.source)}</p>
          ) : (
            <>
              <DueTable rows={rows} picked={picked} onPick={pick} />
              <div className="payments-foot">
                <span className="muted">{countLine(rows.length)}</span>
                <span>
                  <span className="muted">Total due </span>
                  <strong className="num">{money(totalDue(rows))}</strong>
                </span>
              </div>
            </>
          )}
        </div>
        <aside className="payments-side" aria-label="Receive">
          {last ? (
            <DonePanel
              payment={last}
              onAnother={() => {
                setLast(null);
                setPicked(null);
                list.reload();
                searchBox.current?.focus();
              }}
            />
          ) : picked ? (
            <ReceivePanel
              key={picked.id}
              bill={picked}
              online={online}
              onCancel={unpick}
              onDone={(payment) => {
                setPicked(null);
                setLast(payment);
                list.reload();
              }}
            />
          ) : (
            <p className="card muted payments-hint">Pick a bill on the left to receive a payment against it.</p>
          )}
        </aside>
      </div>
    </section>
  );
}

function DueTable({ rows, picked, onPick }: { rows: readonly Due[]; picked: Due | null; onPick: (row: Due) => void }) {
  const today = todayIso();
  return (
    <div className="payments-table" role="region" aria-label="Unpaid bills">
      <table>
        <thead>
          <tr>
            <th scope="col">Invoice</th>
            <th scope="col">Customer</th>
            <th scope="col">Date</th>
            <th scope="col" className="num">
              Total
            </th>
            <th scope="col" className="num">
              Paid
            </th>
            <th scope="col" className="num">
              Balance due
            </th>
            <th scope="col">
              <span className="sr-only">Receive</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const on = picked?.id === row.id;
            const overdue = overdueHint(row, today);
            return (
              <tr
                key={row.id}
                className={on ? "picked" : undefined}
                aria-selected={on}
                tabIndex={0}
                onClick={() => onPick(row)}
                onKeyDown={(e) => {
                  if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
                  e.preventDefault();
                  onPick(row);
                }}
              >
                <td>
                  <strong>{row.invoiceNumber}</strong>
                </td>
                <td>
                  {row.customerName}
                  {row.customerPhone && <div className="muted payments-phone">{row.customerPhone}</div>}
                </td>
                <td>{localDate(row.invoiceDate)}</td>
                <td className="num">{money(row.totalAmount)}</td>
                <td className="num">{money(row.amountPaid)}</td>
                <td className="num">
                  {overdue ? (
                    <span className="pill overdue" title={overdue}>
                      {money(row.amountDue)}
                    </span>
                  ) : (
                    <strong>{money(row.amountDue)}</strong>
                  )}
                </td>
                <td>
                  <button
                    type="button"
                    className={on ? "primary" : "secondary"}
                    aria-label={`Receive ${row.invoiceNumber}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      onPick(row);
                    }}
                  >
                    Receive
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function ReceivePanel({ bill, online, onCancel, onDone }: { bill: Due; online: boolean; onCancel: () => void; onDone: (p: Payment) => void }) {
  const { bridge } = useBridge();
  const today = todayIso();
  const [form, setForm] = useState<ReceiveForm>(() => newReceive(bill, today));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The request id of this panel's last save when the office refused it: the
  // next save replaces that op rather than queueing a second payment.
  const refused = useRef<string | null>(null);
  // Set and tested with nothing between, so a second Ctrl+Enter sends nothing.
  const inFlight = useRef(false);
  const shown = useRef(true);
  const amountBox = useRef<HTMLInputElement>(null);
  const { ask, dialog } = useConfirm();

  useEffect(() => {
    shown.current = true;
    amountBox.current?.focus();
    return () => {
      shown.current = false;
    };
  }, []);

  const set = <K extends keyof ReceiveForm>(field: K, value: ReceiveForm[K]) => setForm((f) => ({ ...f, [field]: value }));
  const amount = amountOf(form.amount);
  const s = strip(bill.amountDue, amount);

  const record = async () => {
    if (inFlight.current) return;
    setError(null);
    if (!(amount > 0)) {
      setError(NO_AMOUNT);
      return;
    }
    // Said under the box already; the core would refuse it.
    if (!canReceive(amount)) {
      amountBox.current?.focus();
      return;
    }
    inFlight.current = true;
    try {
      if (isOverPayment(bill.amountDue, amount) && !(await ask(overPaymentQuestion(amount, bill.amountDue)))) return;
      if (!shown.current) return;
      setBusy(true);
      const payment = paymentInput(bill, form);
      const replaces = refused.current;
      const result = await bridge.records.savePayment(replaces ? { payment, replaces } : { payment });
      if (!shown.current) return;
      const outcome = saveOutcome(bill, amount, result);
      if (outcome.kind === "refused") {
        refused.current = outcome.requestId;
        setError(outcome.text);
      } else {
        refused.current = null;
        onDone(outcome.payment);
      }
    } catch (e) {
      if (shown.current) setError(saveFailure(e));
    } finally {
      inFlight.current = false;
      if (shown.current) setBusy(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void record();
    } else if (e.key === "Escape" && !busy) {
      e.preventDefault();
      onCancel();
    }
  };

  return (
    <section className="card payments-receive" aria-labelledby="payments-receive-title" onKeyDown={onKeyDown}>
      <h2 id="payments-receive-title">{bill.invoiceNumber}</h2>
      <p className="muted payments-sub">
        {bill.customerName} · {localDate(bill.invoiceDate)}
      </p>
      <div className="payments-figures">
        <Row k="Bill total" v={money(bill.totalAmount)} />
        <Row k="Paid so far" v={money(bill.amountPaid)} />
        <Row k="Balance due" v={money(bill.amountDue)} grand />
      </div>
      <div className="payments-grid">
        <Field label="Amount received *" error={amountFault(amount)}>
          <input
            ref={amountBox}
            inputMode="decimal"
            autoComplete="off"
            aria-required
            value={form.amount}
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => set("amount", cleanAmount(e.target.value))}
          />
        </Field>
        <Field label="Mode">
          <select value={form.mode} onChange={(e) => set("mode", e.target.value as Mode)}>
            {MODES.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <div className="payments-quick">
        <button type="button" className="secondary" onClick={() => set("amount", fullAmount(bill))}>
          Full {money(bill.amountDue)}
        </button>
        <button type="button" className="secondary" onClick={() => set("amount", halfAmount(bill))}>
          Half
        </button>
      </div>
      <div className="payments-grid">
        <Field label="Payment date">
          <input type="date" max={today} value={form.date} onChange={(e) => set("date", e.target.value)} />
        </Field>
        <Field label={referenceLabel(form.mode)}>
          <input autoComplete="off" placeholder={referencePlaceholder(form.mode)} value={form.reference} onChange={(e) => set("reference", e.target.value)} />
        </Field>
      </div>
      <Field label="Notes (optional)">
        <input autoComplete="off" value={form.notes} onChange={(e) => set("notes", e.target.value)} />
      </Field>
      <div className={`payments-strip ${s.tone}`} role="status">
        <div className="payments-strip-line">
          <span>{s.label}</span>
          <strong className="num">{money(s.value)}</strong>
        </div>
        <div className="payments-strip-note">{s.note}</div>
      </div>
      {error !== null && (
        <p className="banner bad" role="alert">
          {error}
        </p>
      )}
      <div className="payments-actions">
        <button type="button" className="secondary" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="primary" disabled={busy || !canReceive(amount)} onClick={() => void record()}>
          {receiveLabel(amount, online, busy)}
        </button>
      </div>
      {dialog}
    </section>
  );
}

function DonePanel({ payment, onAnother }: { payment: Payment; onAnother: () => void }) {
  const { bridge } = useBridge();
  const state = useLoad(["payments", "syncState", payment.requestId], () => bridge.docLocal.docSyncState({ requestId: payment.requestId }), {
    every: SYNC_POLL_MS,
  });
  const chip = syncChip(state.data ?? firstSyncState(payment));
  const f = doneFigures(payment);
  const another = useRef<HTMLButtonElement>(null);
  useEffect(() => another.current?.focus(), []);
  return (
    <section className="card payments-done" aria-label="Payment recorded">
      <p className="banner ok" role="status">
        {f.banner}
      </p>
      <div className="payments-figures">
        <Row k="Bill total" v={money(f.billTotal)} />
        <Row k="Paid now" v={money(f.paidNow)} />
      </div>
      <div className={`payments-strip ${f.balance.tone}`}>
        <div className="payments-strip-line">
          <span>{f.balance.label}</span>
          <strong className="num">{money(f.balance.value)}</strong>
        </div>
      </div>
      <p className="payments-chip">
        <span className={`chip ${chip.tone}`} title={chip.hint}>
          {chip.text}
        </span>
      </p>
      <button ref={another} type="button" className="primary" onClick={onAnother}>
        Receive another
      </button>
    </section>
  );
}

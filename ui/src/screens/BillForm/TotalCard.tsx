// The side column's Total card: the sums, the tax split, the grand total in
// figures and words, the amount paid now with its mode, the balance, and the
// form's three actions.
import { useState } from "react";
import { gstSplit, money, rupeesInWords } from "../../format";
import { Row } from "../doc-kit";
import { paidBoxText, typePaid, type BillErrors, type BillTotals } from "./bill-model";
import { PAY_MODES, type BState, type PayMode } from "./types";

export interface TotalCardProps {
  s: Pick<BState, "paid" | "payMode" | "invoiceType" | "dueDate">;
  totals: BillTotals;
  errors: Pick<BillErrors, "total" | "paid">;
  interState: boolean | null;
  setPaid: (paid: number) => void;
  setPayMode: (mode: PayMode) => void;
  issue: {
    label: string;
    disabled: boolean;
    hint: string;
  };
  busy: boolean;
  onIssue: () => void;
  // None while a refused bill is corrected: it is issued already, so no draft is kept.
  onDraft: (() => void) | null;
  onCancel: () => void;
  cancelLabel?: string;
}

export function TotalCard({ s, totals: t, errors, interState, setPaid, setPayMode, issue, busy, onIssue, onDraft, onCancel, cancelLabel = "Cancel" }: TotalCardProps) {
  const [typed, setTyped] = useState("");
  const rows = gstSplit(t.tax, interState);
  return (
    <section className="card bill-total" aria-labelledby="bill-total-title">
      <h2 id="bill-total-title">Total</h2>
      <div className="totals" aria-label="Totals">
        <Row k="Subtotal" v={money(t.gross)} />
        {t.discount > 0 ? <Row k="Discount" v={`− ${money(t.discount)}`} /> : null}
        <Row k="Taxable amount" v={money(t.taxable)} />
        {t.exempt > 0 ? <Row k="of which nil / exempt" v={money(t.exempt)} /> : null}
        {rows.map((r) => (
          <Row key={r.label} k={r.label} v={money(r.amount)} hint={r.label === "GST" ? "Pick the state of supply to split it" : undefined} />
        ))}
      </div>
      <div className="bill-grand">
        <span>Grand total</span>
        <strong data-testid="grand-total">{money(t.grandTotal)}</strong>
      </div>
      {errors.total ? (
        <p className="field-error" role="alert">
          {errors.total}
        </p>
      ) : (
        <p className="bill-words muted">{rupeesInWords(t.grandTotal)}</p>
      )}
      <div className="bill-roundoff">
        <Row k="Round off" v="per your invoice settings" />
      </div>

      <div className="bill-paid">
        <label>
          <span>Paid now</span>
          <input
            type="text"
            inputMode="decimal"
            autoComplete="off"
            value={paidBoxText(s.paid, t.paidNow, typed)}
            aria-invalid={errors.paid ? true : undefined}
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => {
              const next = typePaid(e.target.value);
              setTyped(next.text);
              setPaid(next.paid);
            }}
          />
        </label>
        <label>
          <span>Mode</span>
          <select value={s.payMode} disabled={t.paidNow === 0} onChange={(e) => setPayMode(e.target.value as PayMode)}>
            {PAY_MODES.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
      </div>
      {errors.paid ? (
        <p className="field-error" role="alert">
          {errors.paid}
        </p>
      ) : null}
      <div className={`bill-balance ${t.balanceDue > 0 ? "warn" : "ok"}`}>
        <span>Balance due</span>
        <strong>{money(t.balanceDue)}</strong>
      </div>
      {s.invoiceType === "CREDIT" && s.dueDate !== "" && t.balanceDue > 0 ? <p className="muted bill-note">{`Due by ${s.dueDate}`}</p> : null}
      {t.paidNow > 0 ? <p className="muted bill-note">{`A payment of ${money(t.paidNow)} is recorded with the bill.`}</p> : null}

      <div className="bill-actions">
        <button type="button" className="wide" disabled={issue.disabled} title={issue.hint} onClick={onIssue} aria-keyshortcuts="Control+Enter">
          {issue.label}
        </button>
        <div className="bill-actions-row">
          {onDraft ? (
            <button type="button" className="secondary" disabled={busy} onClick={onDraft} aria-keyshortcuts="Control+S">
              Save draft
            </button>
          ) : null}
          <button type="button" className="secondary" disabled={busy} onClick={onCancel} aria-keyshortcuts="Escape">
            {cancelLabel}
          </button>
        </div>
      </div>
    </section>
  );
}

// The quick "New customer" dialog of the document forms. It saves through the
// core (the session's write path), so it works offline like every other save;
// the form gets the new customer back and chooses it.
import { useEffect, useId, useRef, useState } from "react";
import type { CustomerRow } from "../../bridge/gen";
import { errorWords, refusalText } from "../../data";
import { INDIAN_STATES, stateLabel } from "../../format";
import { useBridge } from "../../session";
import { ModalCard } from "../../status";
import { Field } from "./Field";
import { replacesAfter, withReplaces } from "./form";
import {
  EMPTY_QUICK_FORM,
  GSTIN_MAX,
  createdCustomer,
  quickCustomerInput,
  quickFieldOf,
  quickFormError,
  quickHints,
  typeGstin,
  type QuickField,
  type QuickForm,
} from "./quick-customer";

export interface QuickCustomerProps {
  onClose: () => void;
  onCreated: (customer: CustomerRow) => void;
}

export function QuickCustomer({ onClose, onCreated }: QuickCustomerProps) {
  const { bridge } = useBridge();
  const [form, setForm] = useState<QuickForm>(EMPTY_QUICK_FORM);
  const [error, setError] = useState<{ text: string; field: QuickField | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const nameBox = useRef<HTMLInputElement>(null);
  const boxes = useRef(new Map<QuickField, HTMLElement>());
  const [typingIn, setTypingIn] = useState<QuickField | null>(null);
  const errorId = useId();
  const titleId = useId();
  // A save that lands after the dialog was closed hands nothing on: the
  // customer is in the outbox all the same and the search lists it.
  const open = useRef(true);
  // The request id of this dialog's refused save, which the next save replaces.
  const replaces = useRef<string | undefined>(undefined);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const set = (field: QuickField, value: string) => setForm((f) => ({ ...f, [field]: value }));

  const add = async () => {
    if (busy) return;
    const local = quickFormError(form);
    if (local) {
      setError(local);
      boxes.current.get(local.field)?.focus();
      return;
    }
    setError(null);
    setBusy(true);
    const sent = form;
    try {
      const saved = await bridge.records.saveQuickCustomer(withReplaces({ customer: quickCustomerInput(sent) }, replaces.current));
      replaces.current = replacesAfter(saved.save);
      if (!open.current) return;
      if (!saved.save.accepted) {
        setError({ text: refusalText(saved.save, "The server refused this customer."), field: null });
        return;
      }
      onCreated(createdCustomer(saved.id, sent, saved.save));
    } catch (e) {
      if (!open.current) return;
      const words = errorWords(e, "Could not add the customer.");
      setError({ text: words.text, field: quickFieldOf(words.field) });
    } finally {
      if (open.current) setBusy(false);
    }
  };

  // Marks the field at fault; the words are in the banner at the top.
  const marked = (field: QuickField) => (error?.field === field ? "has-error" : undefined);
  const invalid = (field: QuickField) =>
    error?.field === field ? { "aria-invalid": true as const, "aria-describedby": errorId } : {};
  // A box the core would refuse says so under it while typed in.
  const hints = quickHints(form, typingIn);
  const typed = (field: QuickField) => ({
    ref: (el: HTMLElement | null) => {
      if (el) boxes.current.set(field, el);
      else boxes.current.delete(field);
    },
    onFocus: () => setTypingIn(field),
    onBlur: () => setTypingIn((f) => (f === field ? null : f)),
  });
  const stateListed = form.stateCode === "" || INDIAN_STATES.some((s) => s.code === form.stateCode);

  return (
    // A click beside the card does not close it: what was typed would be lost.
    <ModalCard onClose={onClose} labelledBy={titleId} initialFocus={nameBox} closeOnBackdrop={false} className="quick-customer">
      <h2 id={titleId}>New customer</h2>
      {error && (
        <div id={errorId} className="banner bad" role="alert">
          {error.text}
        </div>
      )}
      <form
        className="quick-customer-grid"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          // The card is drawn over the document form; its submit is not the form's.
          e.stopPropagation();
          void add();
        }}
      >
        <Field label="Name *" className={marked("name")} error={hints.name}>
          <input
            {...typed("name")}
            ref={(el) => {
              nameBox.current = el;
              typed("name").ref(el);
            }}
            value={form.name}
            autoComplete="off"
            onChange={(e) => set("name", e.target.value)}
            {...invalid("name")}
          />
        </Field>
        <Field label="Phone" className={marked("phone")} error={hints.phone}>
          <input {...typed("phone")} value={form.phone} inputMode="tel" autoComplete="off" onChange={(e) => set("phone", e.target.value)} {...invalid("phone")} />
        </Field>
        <Field label="GSTIN" className={marked("gstin")} error={hints.gstin}>
          <input
            {...typed("gstin")}
            value={form.gstin}
            maxLength={GSTIN_MAX}
            autoComplete="off"
            spellCheck={false}
            onChange={(e) => setForm((f) => typeGstin(f, e.target.value))}
            {...invalid("gstin")}
          />
        </Field>
        <Field label="State" className={marked("stateCode")}>
          <select value={form.stateCode} onChange={(e) => set("stateCode", e.target.value)} {...invalid("stateCode")}>
            <option value="">Select…</option>
            {/* A GSTIN may name a code the list does not hold; it is shown as it is sent. */}
            {!stateListed && <option value={form.stateCode}>{form.stateCode}</option>}
            {INDIAN_STATES.map((s) => (
              <option key={s.code} value={s.code}>
                {stateLabel(s)}
              </option>
            ))}
          </select>
        </Field>
        <Field label="City" className={marked("city")}>
          <input value={form.city} autoComplete="off" onChange={(e) => set("city", e.target.value)} {...invalid("city")} />
        </Field>
        <Field label="Billing address" className={`span-all${marked("billingAddress") ? " has-error" : ""}`}>
          <textarea rows={2} value={form.billingAddress} onChange={(e) => set("billingAddress", e.target.value)} {...invalid("billingAddress")} />
        </Field>
        <div className="modal-actions span-all">
          <span className="muted quick-customer-note">More details (credit limit, addresses) under Parties.</span>
          <button type="button" className="secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" disabled={busy}>
            {busy ? "Adding…" : "Add customer"}
          </button>
        </div>
      </form>
    </ModalCard>
  );
}

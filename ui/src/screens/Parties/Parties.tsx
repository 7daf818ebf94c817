// The parties screen: the company's customers as this computer holds them,
// and a form that adds one with or without the line. A customer added here
// is listed from the queue, marked not synced, until the service has it.
import { useEffect, useRef, useState, type FormEvent, type SelectHTMLAttributes } from "react";
import type { CustomerRow } from "../../bridge/gen";
import { INDIAN_STATES, stateLabel } from "../../format";
import { useBridge } from "../../session";
import { Field, RecordList, VirtualTable, formKeys, useRecordForm, withReplaces, type RecordFormProps } from "../doc-kit";
import {
  GST_TYPES,
  canSave,
  cell,
  comboGstinHint,
  customerInput,
  formErrors,
  formHints,
  isRegistered,
  newParty,
  saveFailure,
  saveOutcome,
  withCombo,
  withComboField,
  withField,
  withGstType,
  withoutCombo,
  type ComboField,
  type GstType,
  type PartyField,
  type PartyForm,
} from "./parties-model";

export const LIST_LIMIT = 300;
// One line per row (long texts are cut with an ellipsis), so every row is this tall.
const ROW_HEIGHT = 37;
const COLUMNS = ["Name", "Phone", "GSTIN", "City"] as const;

export function Parties() {
  const { bridge } = useBridge();
  return (
    <RecordList
      name="parties"
      title="Parties"
      placeholder="Name or phone"
      addLabel="Add customer"
      empty="No customers on this computer yet."
      read={(query) => bridge.queries.searchCustomers({ query, limit: LIST_LIMIT })}
      form={(props) => <PartyFormCard {...props} />}
      table={(rows) => <PartyTable rows={rows} />}
    />
  );
}

function PartyFormCard({ busy, setBusy, onCancel, onSaved }: RecordFormProps) {
  const { bridge } = useBridge();
  const { form, setForm, banner, errors, box, type, text, enabled, save } = useRecordForm<PartyForm, PartyField>(
    {
      start: newParty,
      firstField: "customerName",
      withField,
      canSave,
      errorsOf: formErrors,
      hintsOf: formHints,
      send: async (f, replaces) => (await bridge.records.saveCustomer(withReplaces({ customer: customerInput(f) }, replaces))).save,
      outcome: saveOutcome,
      failure: saveFailure,
    },
    { busy, setBusy, onSaved },
  );
  // Stable keys for the combination cards, beside the combinations themselves.
  const [comboKeys, setComboKeys] = useState<number[]>([]);
  const nextKey = useRef(0);
  const addCombo = useRef<HTMLButtonElement>(null);
  const focusCombo = useRef<number | null>(null);

  useEffect(() => {
    if (focusCombo.current === null) return;
    document.getElementById(`combo-name-${focusCombo.current}`)?.focus();
    focusCombo.current = null;
  }, [comboKeys]);

  const registered = isRegistered(form.gstType);

  const onKeyDown = formKeys({ busy, enabled, save: () => void save(), cancel: onCancel });

  return (
    <form
      className="card parties-form"
      aria-labelledby="parties-form-title"
      noValidate
      onKeyDown={onKeyDown}
      onSubmit={(e: FormEvent) => {
        e.preventDefault();
        if (enabled) void save();
      }}
    >
      <h2 id="parties-form-title">New customer</h2>
      {banner !== null && (
        <p className="banner bad" role="alert">
          {banner}
        </p>
      )}
      <div className="form-row four">
        <Field label="Name" error={errors.customerName}>
          <input {...text("customerName")} aria-required autoComplete="off" />
        </Field>
        <Field label="Phone Number" error={errors.phone}>
          <input {...text("phone")} type="tel" autoComplete="off" />
        </Field>
        <Field label="GST Type">
          <select value={form.gstType} onChange={(e) => setForm((f) => withGstType(f, e.target.value as GstType))}>
            {GST_TYPES.map((t) => (
              <option key={t.value} value={t.value}>
                {t.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label={registered ? "GSTIN *" : "GSTIN"} error={errors.gstin}>
          <input {...text("gstin")} aria-required={registered} autoComplete="off" spellCheck={false} />
        </Field>
      </div>
      <div className="form-row three">
        <Field label="Contact person" error={errors.contactPerson}>
          <input {...text("contactPerson")} autoComplete="off" />
        </Field>
        <Field label="Email" error={errors.email}>
          <input {...text("email")} type="email" placeholder="name@example.com" autoComplete="off" />
        </Field>
        <Field label="PAN" error={errors.pan}>
          <input {...text("pan")} autoComplete="off" spellCheck={false} />
        </Field>
      </div>
      <div className="form-row three">
        <Field label="State" error={errors.stateCode}>
          <StateSelect boxRef={box("stateCode")} value={form.stateCode} first="Select State" onChange={(v) => type("stateCode", v)} />
        </Field>
        <Field label="City" error={errors.city}>
          <input {...text("city")} placeholder="e.g. Jaipur" autoComplete="off" />
        </Field>
        <Field label="PIN Code" error={errors.pincode}>
          <input {...text("pincode")} placeholder="e.g. 302013" inputMode="numeric" autoComplete="off" />
        </Field>
      </div>
      <div className="form-row two">
        <Field label="Billing Address" error={errors.billingAddress}>
          <textarea {...text("billingAddress")} rows={2} placeholder="Street, City, PIN" />
        </Field>
        <Field label="Shipping Address" error={errors.shippingAddress}>
          <textarea {...text("shippingAddress")} rows={2} placeholder="Leave blank if same as billing" />
        </Field>
      </div>
      <div className="form-row three">
        <Field label="Opening Balance (₹)" error={errors.openingBalance}>
          <input {...text("openingBalance")} placeholder="0" inputMode="decimal" autoComplete="off" />
        </Field>
        <Field label="Credit Limit (₹)" error={errors.creditLimit}>
          <input {...text("creditLimit")} placeholder="No limit" inputMode="decimal" autoComplete="off" />
        </Field>
        <Field label="Credit Days" error={errors.creditDays}>
          <input {...text("creditDays")} inputMode="numeric" autoComplete="off" />
        </Field>
      </div>

      <h3 className="parties-combos-title" id="parties-combos-title">
        Bill to / Ship to combinations
      </h3>
      <ul className="parties-combos" aria-labelledby="parties-combos-title">
        {form.combos.map((combo, i) => {
          const key = comboKeys[i] ?? i;
          const gstinHint = comboGstinHint(combo);
          const on = (field: ComboField) => ({
            value: combo[field],
            onChange: (e: { target: { value: string } }) => setForm((f) => withComboField(f, i, field, e.target.value)),
          });
          return (
            <li key={key} className="combo-card">
              <div className="combo-line">
                <input
                  id={`combo-name-${key}`}
                  {...on("name")}
                  aria-label="Combination name"
                  placeholder="Combination name, e.g. HO → Pune plant"
                  autoComplete="off"
                />
                <input
                  {...on("billToGstin")}
                  aria-label="Bill-to GSTIN"
                  placeholder="GSTIN for this bill-to (if different)"
                  autoComplete="off"
                  spellCheck={false}
                  {...(gstinHint ? { "aria-invalid": true, "aria-describedby": `combo-gstin-${key}` } : {})}
                />
                <button
                  type="button"
                  className="secondary combo-remove"
                  aria-label="Remove combination"
                  title="Remove combination"
                  onClick={() => {
                    setForm((f) => withoutCombo(f, i));
                    setComboKeys((k) => k.filter((_, j) => j !== i));
                    addCombo.current?.focus();
                  }}
                >
                  ×
                </button>
              </div>
              {gstinHint && (
                <p id={`combo-gstin-${key}`} className="field-error" role="alert">
                  {gstinHint}
                </p>
              )}
              <div className="combo-line">
                <input {...on("billTo")} aria-label="Bill to" placeholder="Bill to — billing address" autoComplete="off" />
                <input {...on("shipTo")} aria-label="Ship to" placeholder="Ship to — delivery address" autoComplete="off" />
                <StateSelect
                  value={combo.shipToStateCode}
                  first="Ship-to state…"
                  label="Ship-to state"
                  onChange={(v) => setForm((f) => withComboField(f, i, "shipToStateCode", v))}
                />
              </div>
            </li>
          );
        })}
      </ul>
      <div className="parties-form-foot">
        <button
          ref={addCombo}
          type="button"
          className="secondary"
          onClick={() => {
            const key = nextKey.current++;
            focusCombo.current = key;
            setForm(withCombo);
            setComboKeys((k) => [...k, key]);
          }}
        >
          + Add combination
        </button>
        <button type="submit" className="primary" disabled={!enabled}>
          {busy ? "Saving…" : "Save customer"}
        </button>
      </div>
    </form>
  );
}

function StateSelect({
  value,
  first,
  label,
  boxRef,
  onChange,
  ...rest
}: {
  value: string;
  first: string;
  label?: string;
  boxRef?: (el: HTMLSelectElement | null) => void;
  onChange: (code: string) => void;
} & Omit<SelectHTMLAttributes<HTMLSelectElement>, "value" | "onChange">) {
  return (
    <select {...rest} ref={boxRef} aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="">{first}</option>
      {INDIAN_STATES.map((s) => (
        <option key={s.code} value={s.code}>
          {stateLabel(s)}
        </option>
      ))}
    </select>
  );
}

// Up to 300 rows, only those in view drawn.
function PartyTable({ rows }: { rows: readonly CustomerRow[] }) {
  return (
    <VirtualTable
      rows={rows}
      columns={COLUMNS}
      rowKey={(row: CustomerRow) => `${row.pending ? "q" : "m"}:${row.id}`}
      cells={(row: CustomerRow) => (
        <>
          <td title={row.name}>
            {cell(row.name)}
            {row.pending && <span className="muted">{" · not synced"}</span>}
          </td>
          <td>{cell(row.phone)}</td>
          <td>{cell(row.gstin)}</td>
          <td>{cell(row.city)}</td>
        </>
      )}
      rowHeight={ROW_HEIGHT}
      className="parties-table"
      label="Customers"
    />
  );
}

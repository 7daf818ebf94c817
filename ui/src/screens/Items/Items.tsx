// The items screen: the company's items as this computer holds them, and a
// form that adds one with or without the line. Unlike a customer, an item
// added here is listed only once the service has it and a sync has brought
// it back into the mirror.
import type { FormEvent } from "react";
import type { ProductRow } from "../../bridge/gen";
import { useLoad } from "../../data";
import { money, qty } from "../../format";
import { useBridge } from "../../session";
import { Field, RecordList, VirtualTable, formKeys, useRecordForm, withReplaces, type RecordFormProps } from "../doc-kit";
import {
  COMMISSION_TYPES,
  DISCOUNT_TYPES,
  NO_ITEMS,
  canSave,
  cell,
  formErrors,
  formHints,
  hsnChoices,
  itemInput,
  newItem,
  saveFailure,
  saveOutcome,
  stockIsOut,
  unitChoices,
  withField,
  withHsnCode,
  type CommissionType,
  type DiscountType,
  type ItemForm,
  type TextField,
} from "./items-model";

export const LIST_LIMIT = 500;
// One line per row (long names are cut with an ellipsis), so every row is this tall.
const ROW_HEIGHT = 37;
const COLUMNS = ["Name", "Code", "Price", "GST %", "In stock"] as const;

export function Items() {
  const { bridge } = useBridge();
  return (
    <RecordList
      name="items"
      title="Items"
      placeholder="Name or code"
      addLabel="Add item"
      empty={NO_ITEMS}
      read={(query) => bridge.queries.searchProducts({ query, limit: LIST_LIMIT })}
      form={(props) => <ItemFormCard {...props} />}
      table={(rows) => (
        <VirtualTable
          rows={rows}
          columns={COLUMNS}
          rowKey={(row: ProductRow) => row.id}
          cells={itemCells}
          rowHeight={ROW_HEIGHT}
          className="parties-table items-table"
          label="Items"
        />
      )}
    />
  );
}

function itemCells(row: ProductRow) {
  return (
    <>
      <td title={row.name}>
        {row.name}
        {row.trackSerial && <span className="pill items-serial">serial-tracked</span>}
      </td>
      <td>{cell(row.sku)}</td>
      <td className="num">{money(row.sellingPrice)}</td>
      <td className="num">{String(row.taxRate)}</td>
      <td className="num">
        {row.isService ? (
          // A service holds no stock: a red 0 would read as sold out.
          <span className="muted">service</span>
        ) : stockIsOut(row.stockQuantity) ? (
          <span className="pill items-out">{qty(row.stockQuantity)}</span>
        ) : (
          <>
            {qty(row.stockQuantity)}
            {row.unit && <span className="muted">{` ${row.unit}`}</span>}
          </>
        )}
      </td>
    </>
  );
}

function ItemFormCard({ busy, setBusy, onCancel, onSaved }: RecordFormProps) {
  const { bridge } = useBridge();
  // Read each time the form opens; a failed read leaves the box a text box.
  const units = useLoad(["items", "units"], () => bridge.queries.listUnits({}), { once: true });
  const codes = useLoad(["items", "hsnCodes"], () => bridge.queries.listHsnCodes({}), { once: true });
  const unitRows = units.error ? [] : (units.data ?? []);
  const hsnRows = codes.error ? [] : (codes.data ?? []);

  const { form, setForm, banner, errors, forget, box, type, text: plain, enabled, save } = useRecordForm<ItemForm, TextField>(
    {
      start: newItem,
      firstField: "name",
      withField,
      canSave,
      errorsOf: formErrors,
      hintsOf: formHints,
      send: async (f, replaces) => (await bridge.records.saveItem(withReplaces({ item: itemInput(f) }, replaces))).save,
      outcome: saveOutcome,
      failure: saveFailure,
    },
    { busy, setBusy, onSaved },
  );
  const text = (field: TextField) => ({ ...plain(field), autoComplete: "off" });
  const number = (field: TextField) => ({ ...text(field), inputMode: "decimal" as const });

  return (
    <form
      className="card parties-form items-form"
      aria-labelledby="items-form-title"
      noValidate
      onKeyDown={formKeys({ busy, enabled, save: () => void save(), cancel: onCancel })}
      onSubmit={(e: FormEvent) => {
        e.preventDefault();
        if (enabled) void save();
      }}
    >
      <h2 id="items-form-title">New item</h2>
      {banner !== null && (
        <p className="banner bad" role="alert">
          {banner}
        </p>
      )}
      <div className="form-row items-row-1">
        <Field label="Name" error={errors.name}>
          <input {...text("name")} aria-required />
        </Field>
        <Field label="Item code" error={errors.sku}>
          <input {...text("sku")} spellCheck={false} />
        </Field>
        <Field label="Unit" error={errors.unit}>
          {unitRows.length > 0 ? (
            <select ref={box("unit")} value={form.unit} onChange={(e) => type("unit", e.target.value)}>
              {unitChoices(unitRows).map((c) => (
                <option key={c.key} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          ) : (
            <input {...text("unit")} placeholder="PCS" />
          )}
        </Field>
      </div>
      <div className="form-row items-row-2">
        <Field label="HSN / SAC" error={errors.hsnCode}>
          {hsnRows.length > 0 ? (
            <select
              ref={box("hsnCode")}
              value={form.hsnCode}
              onChange={(e) => {
                const code = e.target.value;
                setForm((f) => withHsnCode(f, code, hsnRows));
                forget("hsnCode");
                forget("taxRate");
              }}
            >
              {hsnChoices(hsnRows).map((c) => (
                <option key={c.key} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          ) : (
            <input {...text("hsnCode")} spellCheck={false} />
          )}
        </Field>
        <Field label="Selling price" error={errors.sellingPrice}>
          <input {...number("sellingPrice")} />
        </Field>
        <Field label="Cost price" error={errors.costPrice}>
          <input {...number("costPrice")} />
        </Field>
        <Field label="GST %" error={errors.taxRate}>
          <input {...number("taxRate")} />
        </Field>
        <Field label="MRP" error={errors.mrp}>
          <input {...number("mrp")} />
        </Field>
      </div>
      <div className="form-row five">
        <Field label="Category" error={errors.category}>
          <input {...text("category")} />
        </Field>
        <Field label="Brand" error={errors.brand}>
          <input {...text("brand")} />
        </Field>
        <Field label="Barcode" error={errors.barcode}>
          <input {...text("barcode")} spellCheck={false} />
        </Field>
        <Field label="Opening Stock" error={errors.openingStock}>
          <input {...number("openingStock")} />
        </Field>
        <Field label="Reorder level" error={errors.reorderLevel}>
          <input {...number("reorderLevel")} />
        </Field>
      </div>
      <div className="form-row items-row-4">
        <Field label="Secondary unit" error={errors.secondaryUnit}>
          <input {...text("secondaryUnit")} placeholder="BOX" />
        </Field>
        <Field label="Conversion rate" error={errors.conversionRate}>
          <input {...number("conversionRate")} placeholder="how many PCS in one BOX" />
        </Field>
        <Field label="Description" error={errors.description}>
          <input {...text("description")} />
        </Field>
      </div>
      <div className="form-row four-even">
        <Field label="Discount on Sales Price" error={errors.discountValue}>
          <input {...number("discountValue")} placeholder="0" />
        </Field>
        <Field label="Discount Type">
          <select value={form.discountType} onChange={(e) => setForm((f) => ({ ...f, discountType: e.target.value as DiscountType }))}>
            {DISCOUNT_TYPES.map((t) => (
              <option key={t.value} value={t.value}>
                {t.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Commission Type">
          <select
            value={form.commissionType}
            onChange={(e) => {
              setForm((f) => ({ ...f, commissionType: e.target.value as CommissionType }));
              forget("commissionRate");
            }}
          >
            {COMMISSION_TYPES.map((t) => (
              <option key={t.value} value={t.value}>
                {t.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Commission Rate" error={errors.commissionRate}>
          <input {...number("commissionRate")} disabled={form.commissionType === ""} />
        </Field>
      </div>
      <div className="items-ticks">
        <label>
          <input type="checkbox" checked={form.trackSerial} onChange={(e) => setForm((f) => ({ ...f, trackSerial: e.target.checked }))} />
          Track serial / IMEI
        </label>
        <label>
          <input type="checkbox" checked={form.isService} onChange={(e) => setForm((f) => ({ ...f, isService: e.target.checked }))} />
          This is a service
        </label>
      </div>
      <div className="parties-form-foot items-form-foot">
        <button type="submit" className="primary" disabled={!enabled}>
          {busy ? "Saving…" : "Save item"}
        </button>
      </div>
    </form>
  );
}

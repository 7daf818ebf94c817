// The bill's header card: type, dates and the number to come; what the bill
// is made from; the customer; salesperson, state of supply and e-way bill;
// the tax choice and the bill's warehouse.
import type { CustomerCredit, CustomerRow, GodownRow, OpenOrder, SalespersonRow } from "../../bridge/gen";
import { STATE_OPTIONS } from "../doc-parts";
import { CustomerPicker, Field, OrderPicker, SCAN_BOX_ATTRIBUTE, creditBox } from "../doc-kit";
import { customerFacts, ewayPlaceholder, setInvoiceType, type BillErrors, type BillFrom } from "./bill-model";
import type { BState } from "./types";

type Update = (change: (s: BState) => BState) => void;

export interface HeaderCardProps {
  s: BState;
  update: Update;
  today: string;
  numberPreview: string;
  // A refused bill being corrected keeps the number and date it was issued with.
  correcting: boolean;
  errors: BillErrors;
  online: boolean;
  godowns: readonly GodownRow[];
  salespersons: readonly SalespersonRow[];
  orders: readonly OpenOrder[];
  interState: boolean | null;
  grandTotal: number;
  balanceDue: number;
  credit: CustomerCredit | null;
  overLimit: boolean;
  billFrom: BillFrom;
  onBillFrom: (choice: BillFrom) => void;
  onPickOrder: (order: OpenOrder | null) => void;
  challanText: string;
  onChallanText: (text: string) => void;
  onLoadChallan: () => void;
  onChangeChallan: () => void;
  onPickCustomer: (customer: CustomerRow | null) => void;
  onNewCustomer: () => void;
}

const NO_SALESPERSON_HINT = "Mark employees as salespersons in HR; they arrive with the next sync.";

export function HeaderCard(p: HeaderCardProps) {
  const { s, update } = p;
  const source = s.source;
  const chosenOrder: OpenOrder | null =
    source?.kind === "order"
      ? (p.orders.find((o) => o.id === source.id) ?? {
          id: source.id,
          orderNumber: source.number,
          orderDate: "",
          status: "",
          customerId: s.customer?.id ?? "",
          customerName: s.customer?.name ?? "",
          phone: s.customer?.phone ?? null,
          totalAmount: 0,
        })
      : null;
  const pill = p.interState === true ? { text: "IGST", tone: "plain" } : p.interState === false ? { text: "CGST + SGST", tone: "ok" } : null;

  return (
    <section className="card bill-card bill-header" aria-label="Bill details">
      <div className="bill-row four">
        <Field label="Invoice type">
          <select value={s.invoiceType} onChange={(e) => update((now) => setInvoiceType(now, e.target.value === "CREDIT" ? "CREDIT" : "CASH"))}>
            <option value="CASH">Cash — paid now</option>
            <option value="CREDIT">Credit — pay later</option>
          </select>
        </Field>
        <Field label="Invoice date">
          <input
            type="date"
            max={p.today}
            value={s.invoiceDate}
            readOnly={p.correcting}
            title={p.correcting ? "The bill keeps the date it was issued with" : undefined}
            onChange={(e) => update((now) => ({ ...now, invoiceDate: e.target.value }))}
          />
        </Field>
        <Field label="Invoice no.">
          <input
            type="text"
            readOnly
            tabIndex={-1}
            value={p.numberPreview}
            title={p.correcting ? "The number this bill was issued with — it never changes" : "The next number in this till's series — taken only when the bill is issued"}
          />
        </Field>
        {s.invoiceType === "CREDIT" ? (
          <Field label="Due date" error={p.errors.dueDate}>
            <input type="date" min={s.invoiceDate || undefined} value={s.dueDate} onChange={(e) => update((now) => ({ ...now, dueDate: e.target.value }))} />
          </Field>
        ) : (
          <div />
        )}
      </div>

      <div className="bill-row two">
        <Field label="Bill from (optional)">
          <select value={p.billFrom} onChange={(e) => p.onBillFrom(e.target.value as BillFrom)}>
            <option value="none">Nothing — a direct bill</option>
            <option value="order">A sale order</option>
            <option value="challan">{`A delivery challan${p.online ? "" : " (needs internet)"}`}</option>
          </select>
        </Field>
        {p.billFrom === "order" ? (
          <div data-picker="">
            <OrderPicker orders={p.orders} chosen={chosenOrder} onPick={p.onPickOrder} />
          </div>
        ) : p.billFrom === "challan" ? (
          source?.kind === "challan" ? (
            <div className="field" role="group" aria-label="Delivery challan">
              <span className="field-label">Delivery challan</span>
              <div className="bill-challan">
                <span>
                  <b>{source.number}</b> <span className="muted">· goods already out; this bill moves no stock</span>
                </span>
                <button type="button" className="secondary" onClick={p.onChangeChallan}>
                  Change
                </button>
              </div>
            </div>
          ) : (
            <Field label="Delivery challan number">
              <ChallanBox {...p} />
            </Field>
          )
        ) : (
          <div />
        )}
      </div>

      {source && s.customer ? (
        <FixedCustomer customer={s.customer} from={source.number} credit={p.credit} balanceDue={p.balanceDue} overLimit={p.overLimit} />
      ) : (
        <div className={`bill-customer${p.errors.customer ? " has-error" : ""}`} data-picker="">
          <CustomerPicker customer={s.customer} onPick={p.onPickCustomer} onNewCustomer={p.onNewCustomer} credit={p.credit} total={p.balanceDue} overLimit={p.overLimit} noun="bill" />
        </div>
      )}
      {p.errors.customer ? (
        <span className="field-error" role="alert">
          {p.errors.customer}
        </span>
      ) : null}

      <div className="bill-row three">
        <Field label="Salesperson">
          <select
            value={s.salespersonId}
            disabled={p.salespersons.length === 0}
            title={p.salespersons.length === 0 ? NO_SALESPERSON_HINT : undefined}
            onChange={(e) => update((now) => ({ ...now, salespersonId: e.target.value }))}
          >
            <option value="">{p.salespersons.length === 0 ? "None set up" : "None"}</option>
            {p.salespersons.map((sp) => (
              <option key={sp.id} value={sp.id}>
                {sp.name}
              </option>
            ))}
          </select>
        </Field>
        <Field
          label={
            <>
              State of supply {pill ? <span className={`pill state-pill ${pill.tone}`}>{pill.text}</span> : null}
            </>
          }
        >
          <select aria-label="State of supply" value={s.placeOfSupply} onChange={(e) => update((now) => ({ ...now, placeOfSupply: e.target.value }))}>
            {STATE_OPTIONS.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="E-way bill no. (optional)">
          <input
            type="text"
            maxLength={20}
            placeholder={ewayPlaceholder(p.grandTotal, p.interState)}
            value={s.ewayBillNo}
            onChange={(e) => update((now) => ({ ...now, ewayBillNo: e.target.value.slice(0, 20) }))}
          />
        </Field>
      </div>

      <div className="bill-row even">
        <Field label="Tax">
          <select value={s.taxInclusive ? "inclusive" : "exclusive"} onChange={(e) => update((now) => ({ ...now, taxInclusive: e.target.value === "inclusive" }))}>
            <option value="exclusive">Exclusive — GST on top of rate</option>
            <option value="inclusive">Inclusive — rate includes GST</option>
          </select>
        </Field>
        {p.godowns.length > 1 && source?.kind !== "challan" ? (
          <Field label="Warehouse (default for lines)">
            <select value={s.godownId} onChange={(e) => update((now) => ({ ...now, godownId: e.target.value }))}>
              {p.godowns.map((g) => (
                <option key={g.id} value={g.id}>
                  {g.isDefault ? `${g.name} (default)` : g.name}
                </option>
              ))}
            </select>
          </Field>
        ) : (
          <div />
        )}
      </div>
    </section>
  );
}

function ChallanBox(p: HeaderCardProps & { id?: string }) {
  const blank = p.challanText.trim() === "";
  return (
    <div className="bill-challan">
      <input
        id={p.id}
        type="text"
        placeholder="DC-2026-0042"
        autoComplete="off"
        // A challan's printed code scanned here is this box's, not an item for the bill.
        {...{ [SCAN_BOX_ATTRIBUTE]: "" }}
        value={p.challanText}
        onChange={(e) => p.onChallanText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || e.ctrlKey || e.metaKey) return;
          e.preventDefault();
          if (!blank && p.online) p.onLoadChallan();
        }}
      />
      <button type="button" className="secondary" disabled={blank || !p.online} title={p.online ? undefined : "Needs the internet"} onClick={p.onLoadChallan}>
        Load
      </button>
    </div>
  );
}

function FixedCustomer({ customer, from, credit, balanceDue, overLimit }: { customer: CustomerRow; from: string; credit: CustomerCredit | null; balanceDue: number; overLimit: boolean }) {
  const box = credit ? creditBox(credit, balanceDue, overLimit, "bill") : null;
  return (
    <div className="field bill-customer fixed" role="group" aria-label={`Customer (from ${from})`}>
      <span className="field-label">{`Customer (from ${from})`}</span>
      <div className="customer-card">
        <strong className="customer-name">{customer.name}</strong>
        <div className="muted">{customerFacts(customer)}</div>
        {box ? (
          <div className="credit-box">
            <span>{box.outstanding}</span>
            <span>{box.limit}</span>
            {box.warning ? (
              <span className="credit-warning" role="alert">
                {box.warning}
              </span>
            ) : null}
          </div>
        ) : null}
      </div>
    </div>
  );
}

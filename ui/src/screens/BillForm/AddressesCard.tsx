// Where the bill goes: the billing address (with the GSTIN printed on it),
// and the shipping address when it is not the same, picked from the
// customer's saved addresses or typed.
import { stateLabel, stateName } from "../../format";
import { Field } from "../doc-kit";
import type { BState } from "./types";

export function AddressesCard({ s, update }: { s: BState; update: (change: (s: BState) => BState) => void }) {
  const combos = s.customer?.addressCombos ?? [];
  const place = stateName(s.placeOfSupply);
  return (
    <section className="card bill-card" aria-labelledby="bill-addresses">
      <h2 id="bill-addresses">Addresses</h2>
      <div className="bill-addresses">
        <Field label={`Billing address${s.billingGstin ? ` · GSTIN ${s.billingGstin}` : ""}`}>
          <textarea rows={2} placeholder="From the customer master" value={s.billingAddress} onChange={(e) => update((now) => ({ ...now, billingAddress: e.target.value }))} />
        </Field>
        <div className="bill-shipping">
          <label className="tick">
            <input type="checkbox" checked={s.sameShipping} onChange={(e) => update((now) => ({ ...now, sameShipping: e.target.checked }))} />
            Shipping address same as billing
          </label>
          {s.sameShipping ? null : (
            <>
              {combos.length > 0 ? (
                <select
                  aria-label="Saved addresses"
                  value=""
                  onChange={(e) => {
                    const combo = combos[Number(e.target.value)];
                    if (!combo) return;
                    update((now) => ({ ...now, shippingAddress: combo.shipTo ?? "", placeOfSupply: combo.shipToStateCode || now.placeOfSupply }));
                  }}
                >
                  <option value="">Pick a saved address…</option>
                  {combos.map((c, i) => (
                    <option key={`${i}:${c.name}`} value={i}>
                      {c.name}
                    </option>
                  ))}
                </select>
              ) : null}
              <textarea
                rows={2}
                aria-label="Shipping address"
                placeholder="Ship to — a new address can be typed here"
                value={s.shippingAddress}
                onChange={(e) => update((now) => ({ ...now, shippingAddress: e.target.value }))}
              />
            </>
          )}
        </div>
      </div>
      <p className="muted bill-note">{`Place of supply: ${place ? stateLabel({ code: s.placeOfSupply, name: place }) : "not set"} — decides CGST/SGST or IGST.`}</p>
    </section>
  );
}

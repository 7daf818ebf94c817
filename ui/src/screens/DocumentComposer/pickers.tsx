// Interim customer and item pickers with the kit's props, until the kit's own land.
import { useState, type RefObject } from "react";
import type { CustomerRow, ProductRow } from "../../bridge/gen";
import { useLoad } from "../../data";
import { money } from "../../format";
import { useBridge } from "../../session";

export function CustomerPicker({ customer, onPick }: { customer: CustomerRow | null; onPick: (c: CustomerRow | null) => void; onNew: () => void; credit: null; total: number; overLimit: boolean }) {
  const { bridge } = useBridge();
  const [text, setText] = useState("");
  const needle = text.trim();
  const hits = useLoad(["customers", needle, 8], () => bridge.queries.searchCustomers({ query: needle, limit: 8 }), { enabled: needle !== "" });
  if (customer)
    return (
      <div className="field">
        <label>Customer</label>
        <div>
          <strong>{customer.name}</strong>
          {customer.phone ? ` · ${customer.phone}` : ""}
          {customer.gstin ? ` · ${customer.gstin}` : ""}{" "}
          <button type="button" className="secondary" onClick={() => (onPick(null), setText(""))}>
            Change
          </button>
        </div>
      </div>
    );
  return (
    <div className="field">
      <label htmlFor="interim-customer">Customer</label>
      <input id="interim-customer" placeholder="Name or phone" value={text} onChange={(e) => setText(e.target.value)} />
      {needle !== "" &&
        (hits.data ?? []).map((c) => (
          <button key={c.id} type="button" className="secondary" onClick={() => onPick(c)}>
            {c.name}
            {c.phone ? ` · ${c.phone}` : ""}
          </button>
        ))}
    </div>
  );
}

export function QuickCustomer(_: { onClose: () => void; onCreated: (c: CustomerRow) => void }) {
  return null;
}

export function ItemPicker({ inputRef, onAdd }: { inputRef: RefObject<HTMLInputElement | null>; onAdd: (p: ProductRow) => void; godownId: string }) {
  const { bridge } = useBridge();
  const [text, setText] = useState("");
  const needle = text.trim();
  const hits = useLoad(["products", needle, 8], () => bridge.queries.searchProducts({ query: needle, limit: 8 }), { enabled: needle !== "" });
  return (
    <div className="field">
      <label htmlFor="interim-item">Add item</label>
      <input
        id="interim-item"
        ref={inputRef}
        placeholder="Scan a barcode, or search by name / SKU"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={async (e) => {
          if (e.key !== "Enter" || needle === "") return;
          const p = await bridge.queries.productByCode({ code: needle });
          if (p) (onAdd(p), setText(""));
        }}
      />
      {needle !== "" &&
        (hits.data ?? []).map((p) => (
          <button key={p.id} type="button" className="secondary" onClick={() => onAdd(p)}>
            {p.name} · {p.sku ?? "—"} · {money(p.sellingPrice ?? 0)}
          </button>
        ))}
    </div>
  );
}

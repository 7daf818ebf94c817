// One line of a totals box: the key on the left, the value on the right.
import type { ReactNode } from "react";

export function Row({ k, v, hint, grand = false }: { k: ReactNode; v: ReactNode; hint?: string; grand?: boolean }) {
  return (
    <div className={`totals-row${grand ? " grand" : ""}`} title={hint}>
      <span>{k}</span>
      <span className="num">{v}</span>
    </div>
  );
}

// The totals box of the quotation composer.
import { Row } from "../doc-kit";
import { totalsRows, type DocLine } from "./model";

export function TaxTotals({ lines, inclusive, interState }: { lines: readonly DocLine[]; inclusive: boolean; interState: boolean | null }) {
  return (
    <div className="tax-totals" aria-label="Totals">
      {totalsRows(lines, inclusive, interState).map((r) => (
        <Row key={r.key} k={r.key} v={r.value} grand={r.grand ?? false} />
      ))}
    </div>
  );
}

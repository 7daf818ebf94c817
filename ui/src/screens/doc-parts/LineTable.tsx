// The priced line table of the quotation composer.
import { NumCell } from "../doc-kit";
import { FIGURE_MAX, LINE_COLUMNS, NO_LINES, holdFigure, lineView, type DocLine, type LineFigure } from "./model";

// A refusal the core named on one line's field ("lines.1.rate").
export interface LineError {
  index: number;
  field: string;
  text: string;
}

export interface LineTableProps {
  lines: readonly DocLine[];
  inclusive: boolean;
  onChange: (index: number, change: Partial<DocLine>) => void;
  onRemove: (index: number) => void;
  error?: LineError | null;
}

const FIGURE_LABEL: Readonly<Record<LineFigure, string>> = {
  quantity: "Qty",
  rate: "Price / Unit",
  discountPercent: "Disc %",
  gstRate: "Tax %",
};

export function LineTable({ lines, inclusive, onChange, onRemove, error }: LineTableProps) {
  if (lines.length === 0) return <p className="muted line-table-empty">{NO_LINES}</p>;
  const errorAt = (index: number, field: string) => (error && error.index === index && error.field === field ? error.text : null);
  const figure = (line: DocLine, index: number, field: LineFigure, col: number) => {
    const fault = errorAt(index, field);
    return (
      <td className={fault ? "has-error" : undefined}>
        <NumCell
          value={line[field]}
          row={index}
          col={col}
          {...(FIGURE_MAX[field] !== undefined ? { max: FIGURE_MAX[field] } : {})}
          aria-label={`${FIGURE_LABEL[field]}, line ${index + 1}`}
          onChange={(v) => onChange(index, { [field]: holdFigure(field, v) })}
        />
        {fault ? (
          <span className="field-error" role="alert">
            {fault}
          </span>
        ) : null}
      </td>
    );
  };
  return (
    <div className="line-table-wrap">
      <table className="line-table" data-num-grid="">
        <thead>
          <tr>
            {LINE_COLUMNS.map((c, i) => (
              <th key={i} scope="col">
                {c === "" ? <span className="sr-only">Remove</span> : c}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {lines.map((line, index) => {
            const v = lineView(line, index, inclusive);
            const textError = (field: string) => errorAt(index, field);
            return (
              <tr key={`${line.productId}-${index}`}>
                <td className="num muted">{v.number}</td>
                <td className="line-item">
                  <div className="line-name">{v.name}</div>
                  {v.detail ? <div className="muted line-detail">{v.detail}</div> : null}
                  {v.stockPill ? <span className="pill short-stock">{v.stockPill}</span> : null}
                  {textError("productId") ? (
                    <span className="field-error" role="alert">
                      {textError("productId")}
                    </span>
                  ) : null}
                </td>
                <td className={textError("hsnCode") ? "has-error" : undefined}>
                  <input
                    className="line-hsn"
                    aria-label={`HSN, line ${index + 1}`}
                    placeholder="HSN"
                    maxLength={8}
                    value={line.hsnCode}
                    onChange={(e) => onChange(index, { hsnCode: e.target.value })}
                  />
                </td>
                {figure(line, index, "quantity", 0)}
                <td className="muted">{v.unit}</td>
                {figure(line, index, "rate", 1)}
                {figure(line, index, "discountPercent", 2)}
                <td className="num">{v.discAmt}</td>
                {figure(line, index, "gstRate", 3)}
                <td className="num">{v.taxAmt}</td>
                <td className="num line-amount">{v.amount}</td>
                <td className={textError("remarks") ? "has-error" : undefined}>
                  <input
                    className="line-remarks"
                    aria-label={`Remarks, line ${index + 1}`}
                    placeholder="Remarks (optional)"
                    value={line.remarks}
                    onChange={(e) => onChange(index, { remarks: e.target.value })}
                  />
                </td>
                <td>
                  <button
                    type="button"
                    className="secondary line-remove"
                    title="Remove"
                    aria-label={`Remove line ${index + 1}`}
                    onClick={() => onRemove(index)}
                  >
                    ×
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

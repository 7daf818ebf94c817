// The three drawing parts of the quotation composer and their rules.
export { LineTable, type LineTableProps, type LineError } from "./LineTable";
export { TaxTotals } from "./TaxTotals";
export { StateOfSupply } from "./StateOfSupply";
export {
  holdFigure,
  lineFieldOf,
  lineView,
  statePill,
  stockPill,
  totalsRows,
  FIGURE_MAX,
  LINE_COLUMNS,
  LINE_FIGURES,
  STATE_OPTIONS,
  type DocLine,
  type LineFigure,
  type LineView,
  type TotalsRow,
} from "./model";

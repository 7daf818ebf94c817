// Display formats and the arithmetic the screens draw with.
export { plainDecimal, roundHalfUp, roundMoney } from "./decimal";
export { money, qty, count, counted, ago } from "./display";
export { todayIso, localDate, localDateTime, isPastDue, shownDate } from "./dates";
export { rupeesInWords } from "./words";
export * from "./bounds";
export { INDIAN_STATES, stateLabel, stateName, type IndianState } from "./states";
export {
  lineMath,
  docTotals,
  isInterState,
  gstSplit,
  type LineFigures,
  type LineAmounts,
  type DocAmounts,
  type TaxRow,
} from "./arithmetic";

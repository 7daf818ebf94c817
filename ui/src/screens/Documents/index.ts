// The document screens the navigation draws.
export { Quotation } from "./Quotation";

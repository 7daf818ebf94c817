export { Invoices } from "./Invoices";

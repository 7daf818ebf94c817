export { BillForm } from "./BillForm";

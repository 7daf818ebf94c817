// The bill being edited and what the editor hands to the issued view. The
// editor keeps exactly one `BState`; a kept draft stores it as JSON, and the
// issued view holds the bill as issued for "Duplicate".
import type { CustomerRow } from "../../bridge/gen";

export type InvoiceType = "CASH" | "CREDIT";

export type PayMode = "CASH" | "UPI" | "CARD" | "BANK_TRANSFER" | "CHEQUE";

export const PAY_MODES: readonly { value: PayMode; label: string }[] = [
  { value: "CASH", label: "Cash" },
  { value: "UPI", label: "UPI" },
  { value: "CARD", label: "Card" },
  { value: "BANK_TRANSFER", label: "Bank transfer" },
  { value: "CHEQUE", label: "Cheque" },
];

export interface BillSourceRef {
  kind: "order" | "challan";
  id: string;
  number: string;
  // An order's date as this computer held it: the core tells an order deleted
  // at the office from one older than what the office sends.
  date?: string;
}

export interface BLine {
  key: string; // the row's identity on the form
  productId: string;
  name: string;
  sku: string | null;
  unit: string | null;
  quantity: number;
  rate: number; // GST-inclusive on a tax-inclusive bill
  discountPercent: number;
  gstRate: number;
  hsnCode: string;
  isService: boolean;
  trackSerial: boolean;
  serials: string[];
  godownId: string; // empty: the bill's warehouse
  stockTotal: number; // the item's stock in the mirror when the line was added
  locked: boolean; // taken from a challan: quantity and serials are what went out
}

export interface BState {
  draftId: string;
  invoiceType: InvoiceType;
  invoiceDate: string; // YYYY-MM-DD
  dueDate: string; // YYYY-MM-DD or empty
  source: BillSourceRef | null;
  customer: CustomerRow | null;
  salespersonId: string;
  placeOfSupply: string; // two-digit state code or empty
  ewayBillNo: string;
  taxInclusive: boolean;
  godownId: string;
  billingAddress: string;
  billingGstin: string;
  sameShipping: boolean;
  shippingAddress: string;
  lines: BLine[];
  notes: string;
  terms: string;
  payMode: PayMode;
  paid: number | null; // as typed; null follows the bill's type
}

export interface IssuedRef {
  requestId: string;
  invoiceNumber: string;
  customerName: string;
  total: number;
  paid: number;
  snapshot: BState;
  refused: string | null;
}

// A refused bill reopened on the form, to be sent again under its own number.
export interface Correcting {
  requestId: string;
  invoiceNumber: string;
}

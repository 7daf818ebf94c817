// Rows as the core answers them, for tests. Each builder fills every field
// with a plain value; a test names only the fields it cares about.
import type { CustomerRow, DueInvoice, InvoiceRow, LifecycleState, ProductRow, StockRow, StockSummaryRow } from "../bridge/gen";

export const productRow = (over: Partial<ProductRow> = {}): ProductRow => ({
  id: "item-1",
  name: "Item",
  sku: null,
  unit: null,
  sellingPrice: 0,
  taxRate: 0,
  stockQuantity: 0,
  trackSerial: false,
  hsnCode: null,
  category: null,
  mrp: null,
  isService: false,
  barcode: null,
  ...over,
});

export const customerRow = (over: Partial<CustomerRow> = {}): CustomerRow => ({
  id: "cust-1",
  name: "Customer",
  phone: null,
  gstin: null,
  city: null,
  stateCode: null,
  billingAddress: null,
  addressCombos: [],
  pending: false,
  outstanding: null,
  ...over,
});

// A catalogue item with every field filled, and a customer to bill it to.
export const RICE: ProductRow = productRow({
  id: "item-0001",
  name: "Basmati Rice 5 kg",
  sku: "GRO-0001",
  unit: "BAG",
  sellingPrice: 118,
  taxRate: 18,
  stockQuantity: 12,
  hsnCode: "1006",
  category: "Grocery",
  mrp: 130,
  barcode: "8900100007919",
});

export const RAVI: CustomerRow = customerRow({
  id: "cust-0001",
  name: "Ravi Traders",
  phone: "9876500000",
  city: "Pune",
  stateCode: "27",
});

// An unpaid bill as the office lists it, and as this computer's mirror holds it.
export const dueInvoice = (over: Partial<DueInvoice> = {}): DueInvoice => ({
  id: "inv-1",
  invoiceNumber: "INV-2026-A1-0007",
  customerName: "Asha Traders",
  customerPhone: null,
  invoiceDate: "2026-12-01T06:30:00.000Z",
  dueDate: null,
  totalAmount: 1000,
  amountPaid: 0,
  amountDue: 1000,
  ...over,
});

export const invoiceRow = (over: Partial<InvoiceRow> = {}): InvoiceRow => ({
  id: "inv-1",
  invoiceNumber: "INV-2026-A1-0007",
  invoiceDate: "2026-12-01T06:30:00.000Z",
  dueDate: "",
  customerName: "Asha Traders",
  status: "UNPAID",
  totalAmount: 1000,
  amountPaid: 0,
  amountDue: 1000,
  isOverdue: false,
  overdueDays: 0,
  customerId: null,
  notes: null,
  ...over,
});

// A godown's countable line, and its stock-on-hand line.
export const stockRow = (name: string, quantity: number, over: Partial<StockRow> = {}): StockRow => ({
  productId: `p-${name}`,
  name,
  sku: null,
  unit: "pcs",
  quantity,
  trackSerial: false,
  ...over,
});

export const stockSummaryRow = (over: Partial<StockSummaryRow> = {}): StockSummaryRow => ({
  productId: "p-Item",
  name: "Item",
  sku: null,
  unit: "pcs",
  quantity: 1,
  trackSerial: false,
  category: null,
  costPrice: 0,
  value: 0,
  low: false,
  ...over,
});

// A submitted document that may be cancelled or amended.
export const lifecycleState = (over: Partial<LifecycleState> = {}): LifecycleState => ({
  id: "doc-1",
  name: "DOC-1",
  status: "SENT",
  docstatus: 1,
  amendedFrom: null,
  actions: ["cancel", "amend"],
  cancelBlockedBy: null,
  blockers: [],
  periodClosed: null,
  ...over,
});

// Reading what a bill is made from: a sale order (its lines from this
// computer, what is already billed from the service) or a delivery challan
// (from the service only: challans are not kept here). The rules are the
// model's; this gathers their inputs and words the failures.
import type { BridgeClient } from "../../bridge/client";
import type { ChallanDetail, CustomerRow, OpenOrder, OrderInvoiced, OrderLineRow, ProductBrief } from "../../bridge/gen";
import { errorWords } from "../../data";
import {
  challanLines,
  challanNeedsPrices,
  challanRefusal,
  customerOf,
  orderBanner,
  orderLines,
  type Banner,
  type InvoicedCheck,
  type OrderBasis,
} from "./bill-model";
import type { BLine } from "./types";

type Bridge = BridgeClient["bridge"];

const CUSTOMER_LOOKUP = 10;

// A local read that fails counts as nothing found.
const orNone = <T>(read: Promise<T>, none: T): Promise<T> => read.catch(() => none);

const customersNamed = (bridge: Bridge, name: string): Promise<CustomerRow[]> =>
  orNone(bridge.queries.searchCustomers({ query: name, limit: CUSTOMER_LOOKUP }), []);

const productsOf = (bridge: Bridge, ids: string[]): Promise<Record<string, ProductBrief>> =>
  ids.length === 0 ? Promise.resolve({}) : orNone(bridge.docLocal.productsByIds({ ids }), {});

export interface OrderRead {
  basis: OrderBasis;
  banner: Banner | null;
}

// A picked order: its lines less what the service says is already billed.
// Online, a failed check is said, never passed off as nothing billed.
export async function readOrder(bridge: Bridge, order: OpenOrder, online: boolean): Promise<OrderRead> {
  const rows: OrderLineRow[] = await bridge.queries.listSaleOrderLines({ saleOrderId: order.id });
  let invoiced: OrderInvoiced | null = null;
  let check: InvoicedCheck = "offline";
  if (online) {
    try {
      invoiced = await bridge.orders.invoiced({ saleOrderId: order.id });
      check = "checked";
    } catch {
      check = "failed";
    }
  }
  const [products, found] = await Promise.all([productsOf(bridge, [...new Set(rows.map((r) => r.productId))]), customersNamed(bridge, order.customerName)]);
  const lines = orderLines(rows, invoiced?.invoiced ?? null, products);
  return {
    basis: {
      order,
      customer: customerOf(found, order.customerId, { name: order.customerName, phone: order.phone }),
      lines,
      billingAddress: invoiced?.billingAddress ?? null,
      shippingAddress: invoiced?.shippingAddress ?? null,
    },
    banner: orderBanner(order.orderNumber, lines.length, check),
  };
}

export type ChallanRead = { kind: "refused"; text: string } | { kind: "loaded"; challan: ChallanDetail; customer: CustomerRow; lines: BLine[] };

export const CHALLAN_OFFLINE = "Billing a challan needs the internet: challans are not kept on this computer.";

// The challan typed, found on the service. What it lacks in prices comes from
// its sale order's lines, else the items' own.
export async function readChallan(bridge: Bridge, typed: string, online: boolean): Promise<ChallanRead> {
  if (!online) return { kind: "refused", text: CHALLAN_OFFLINE };
  let challan: ChallanDetail | null;
  try {
    challan = await bridge.challans.find({ number: typed.trim() });
  } catch (error) {
    const words = errorWords(error, "Could not load the challan.");
    return { kind: "refused", text: words.kind === "OfflineError" ? "Offline — try again when the line is back." : words.text };
  }
  if (!challan) return { kind: "refused", text: `No challan ${typed}.` };
  const refusal = challanRefusal(challan);
  if (refusal) return { kind: "refused", text: refusal };
  const needs = challanNeedsPrices(challan);
  const [found, orderRows, products] = await Promise.all([
    customersNamed(bridge, challan.customer.name),
    needs && challan.saleOrderId ? orNone(bridge.queries.listSaleOrderLines({ saleOrderId: challan.saleOrderId }), []) : Promise.resolve([]),
    needs ? productsOf(bridge, [...new Set(challan.items.map((i) => i.productId))]) : Promise.resolve({}),
  ]);
  const c = challan.customer;
  const customer = customerOf(found, challan.customerId, { name: c.name, phone: c.phone, gstin: c.gstin, billingAddress: c.billingAddress });
  return { kind: "loaded", challan, customer, lines: challanLines(challan, orderRows, products) };
}

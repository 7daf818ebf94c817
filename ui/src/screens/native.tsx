// The till's own screens by key. Each is drawn inside the shell and reaches
// the session with `useSession` and moving with `useNav`.
import type { ComponentType } from "react";
import type { Native } from "../shell/nav-model";
import { BillForm } from "./BillForm";
import { Quotation } from "./Documents";
import { Invoices } from "./Invoices";
import { Items } from "./Items";
import { NotBuilt } from "./NotBuilt";
import { Parties } from "./Parties";
import { Payments } from "./Payments";
import { Queue } from "./Queue";
import { Stock } from "./Stock";

export type NativeScreens = Readonly<Record<Native, ComponentType>>;

const notBuilt = (title: string): ComponentType => {
  const Screen = () => <NotBuilt title={title} />;
  Screen.displayName = `NotBuilt(${title})`;
  return Screen;
};

export const NATIVE_SCREENS: NativeScreens = {
  bill: BillForm,
  invoices: Invoices,
  quotation: Quotation,
  saleorder: notBuilt("Sale order"),
  challan: notBuilt("Delivery challan"),
  payments: Payments,
  grn: notBuilt("Goods receipt"),
  parties: Parties,
  items: Items,
  stock: Stock,
  queue: Queue,
};

import { describe, expect, it } from "vitest";
import { WEB_NAV, type WebNavItem } from "./web-nav";
import {
  NAV,
  arrowTarget,
  buildNav,
  firstMatch,
  mustAskToLeave,
  pressGroup,
  pressItem,
  pressLeaf,
  railKeys,
  railRows,
  routeFor,
  syncBadge,
  tabStop,
  type RailGroup,
  type RailRow,
  type RailState,
} from "./nav-model";

// The rail as text, one line per row: "4 Reports ▾ *" (open, current), then
// "  # GST" for a heading and "  GSTR-1 /reports/gst/gstr1 [off] *" for a sub-item.
function draw(rows: readonly RailRow[]): string[] {
  const out: string[] = [];
  for (const row of rows) {
    const mark = row.current ? " *" : "";
    if (row.kind === "leaf") {
      out.push(`${row.number} ${row.label}${row.offline ? " [off]" : ""}${mark}`);
      continue;
    }
    out.push(`${row.number} ${row.label} ${row.open ? "▾" : "▸"}${mark}`);
    for (const line of row.lines)
      out.push(line.kind === "heading" ? `  # ${line.text}` : `  ${line.label} ${line.href}${line.offline ? " [off]" : ""}${line.current ? " *" : ""}`);
  }
  return out;
}

const rail = (state: Partial<RailState>) => railRows(NAV, { path: "/pos", openGroup: null, search: "", ...state });
const group = (rows: readonly RailRow[], label: string) => rows.find((r): r is RailGroup => r.kind === "group" && r.label === label)!;
const allItems = (entries: typeof WEB_NAV) => entries.flatMap((e) => (e.items ?? []).map((item) => ({ entry: e.label, ...item })));

describe("the web app's module tree", () => {
  it("has 21 entries and 295 sub-items, 149 of them reports, all well-formed", () => {
    expect(WEB_NAV).toHaveLength(21);
    expect(allItems(WEB_NAV)).toHaveLength(295);
    expect(WEB_NAV.find((e) => e.label === "Reports")?.items).toHaveLength(149);
    for (const item of allItems(WEB_NAV)) {
      expect(item.href).toMatch(/^\/[^\s]*$/);
      expect(item.label.trim()).toBe(item.label);
      expect(item.advanced).toBe(false);
    }
    expect(WEB_NAV.map((e) => e.label)).toEqual([
      "Home", "Scorecard", "Quellor AI", "Reports", "Masters", "Setup", "Team Chat", "Tasks", "Parties", "Items", "Inbox",
      "Marketing", "CRM", "Sale", "Purchase & Expense", "Manufacturing", "Service & Support", "Accounting", "HR & Payroll",
      "Wallet", "Utilities",
    ]);
    expect(WEB_NAV.filter((e) => e.advanced).map((e) => e.label)).toEqual(["Manufacturing", "Service & Support", "Accounting", "HR & Payroll"]);
    expect(WEB_NAV.filter((e) => e.href === null).map((e) => e.label)).toEqual([
      "Items", "Inbox", "Marketing", "CRM", "Sale", "Purchase & Expense", "Manufacturing", "Service & Support", "Accounting", "HR & Payroll",
    ]);
  });

  it.each<[string, number, Omit<WebNavItem, "advanced">]>([
    ["Reports", 0, { label: "Sale Report", href: "/reports/sales", section: "Sales", secondary: false }],
    ["Reports", 19, { label: "Pending Orders to Delivery", href: "/reports/pending-delivery", section: "Sales", secondary: false }],
    ["Reports", 29, { label: "Cash Forecast", href: "/reports/cash-forecast", section: "Cash & Banking", secondary: false }],
    ["Reports", 135, { label: "GSTR-1", href: "/reports/gst/gstr1", section: "GST", secondary: false }],
    ["Reports", 144, { label: "ITC-04 — Job Work", href: "/reports/r/itc-04-job-work", section: "GST", secondary: false }],
    ["Reports", 148, { label: "Consignment / LR Register", href: "/reports/r/consignment-register", section: "Transporter MIS", secondary: false }],
    ["Masters", 0, { label: "All Masters", href: "/masters", section: "Overview", secondary: false }],
    ["Masters", 1, { label: "Items", href: "/products", section: "Items & Inventory", secondary: true }],
    ["Masters", 24, { label: "Tax / GST Rates", href: "/settings?tab=taxes", section: "Accounting & Tax", secondary: true }],
    ["Masters", 31, { label: "Vehicles", href: "/masters/vehicles", section: "Company", secondary: false }],
    ["Setup", 1, { label: "Settings", href: "/setup?section=settings", section: "Setup", secondary: false }],
    ["Items", 0, { label: "Item Details", href: "/products", section: null, secondary: false }],
    ["Sale", 16, { label: "POS", href: "/pos", section: null, secondary: false }],
    ["HR & Payroll", 7, { label: "Attendance", href: "/hr/attendance", section: null, secondary: false }],
    ["Utilities", 16, { label: "Asset Register", href: "/assets", section: null, secondary: false }],
  ])("%s #%i is as the web app lists it", (entry, index, expected) => {
    expect(WEB_NAV.find((e) => e.label === entry)?.items?.[index]).toEqual({ ...expected, advanced: false });
  });

  it("marks exactly the Masters duplicates secondary", () => {
    const secondary = allItems(WEB_NAV).filter((i) => i.secondary);
    expect(new Set(secondary.map((i) => i.entry))).toEqual(new Set(["Masters"]));
    expect(secondary.map((i) => i.label)).toEqual([
      "Items", "Item Variants", "Product Bundles", "Serial / IMEI", "Stock Reconciliation", "Stock Transfer", "Customers / Parties",
      "Catalogue", "Production Plan", "Bill of Materials", "Chart of Accounts", "Tax / GST Rates", "Employees", "Assets",
    ]);
  });
});

describe("the rail's list", () => {
  it("adds Stock on hand under Items and Sync as entry 22, leaving the web tree alone", () => {
    expect(NAV).toHaveLength(22);
    expect(NAV[21]).toEqual({ label: "Sync", href: "/__queue", advanced: false });
    const items = NAV.find((e) => e.label === "Items")!.items!;
    expect(items.map((i) => i.label)).toEqual(["Item Details", "Product Bundles", "Serial / IMEI", "Stock Reconciliation", "Metal Rates", "Karigars", "Stock on hand"]);
    expect(items[6]).toEqual({ label: "Stock on hand", href: "/__stock", section: null, secondary: false, advanced: false });
    expect(WEB_NAV.find((e) => e.label === "Items")!.items).toHaveLength(6);
    expect(buildNav(WEB_NAV)).toEqual(NAV);
  });

  it.each([
    ["/pos", { kind: "native", screen: "bill" }],
    ["/invoices", { kind: "native", screen: "invoices" }],
    ["/quotations", { kind: "native", screen: "quotation" }],
    ["/sale-orders", { kind: "native", screen: "saleorder" }],
    ["/delivery-challans", { kind: "native", screen: "challan" }],
    ["/payments-in", { kind: "native", screen: "payments" }],
    ["/purchase-receipts", { kind: "native", screen: "grn" }],
    ["/parties", { kind: "native", screen: "parties" }],
    ["/products", { kind: "native", screen: "items" }],
    ["/__stock", { kind: "native", screen: "stock" }],
    ["/__queue", { kind: "native", screen: "queue" }],
    ["/invoices?fromOrder=so-1", { kind: "web", path: "/invoices?fromOrder=so-1" }],
    ["/invoices/inv-9", { kind: "web", path: "/invoices/inv-9" }],
    ["/pos/", { kind: "web", path: "/pos/" }],
    ["/payments-out", { kind: "web", path: "/payments-out" }],
    ["/reports", { kind: "web", path: "/reports" }],
    ["/toString", { kind: "web", path: "/toString" }],
  ])("routes %s", (path, route) => {
    expect(routeFor(path)).toEqual(route);
  });
});

describe("the rail", () => {
  it("numbers entries 1 to 22 and opens on the bill form with Sale marked", () => {
    expect(draw(rail({}))).toEqual([
      "1 Home", "2 Scorecard", "3 Quellor AI", "4 Reports ▸", "5 Masters ▸", "6 Setup ▸", "7 Team Chat", "8 Tasks",
      "9 Parties [off]", "10 Items ▸", "11 Inbox ▸", "12 Marketing ▸", "13 CRM ▸", "14 Sale ▸ *", "15 Purchase & Expense ▸",
      "16 Manufacturing ▸", "17 Service & Support ▸", "18 Accounting ▸", "19 HR & Payroll ▸", "20 Wallet", "21 Utilities ▸", "22 Sync [off]",
    ]);
    const sale = group(rail({ openGroup: "Sale" }), "Sale");
    expect(sale.current).toBe(false);
    expect(draw([sale]).filter((l) => l.includes("[off]") || l.includes("*"))).toEqual([
      "  Sale Order /sale-orders [off]",
      "  Delivery Challan /delivery-challans [off]",
      "  Sale Invoices /invoices [off]",
      "  Payment-In /payments-in [off]",
      "  POS /pos [off] *",
    ]);
  });

  it("lists an open group's shown sub-items under their section headings, without the secondary ones", () => {
    const masters = draw([group(rail({ openGroup: "Masters", path: "/products" }), "Masters")]);
    expect(masters.slice(0, 6)).toEqual([
      "5 Masters ▾", "  # Overview", "  All Masters /masters", "  # Items & Inventory", "  Item Categories /masters/categories", "  Product Groups /product-groups",
    ]);
    expect(masters.filter((l) => l.startsWith("  #"))).toHaveLength(8);
    expect(masters.some((l) => l.includes("/products ") || l.includes("Customers / Parties"))).toBe(false);
    expect(masters).toHaveLength(1 + 8 + 32 - 14);
  });

  it("heads each run of a section, and treats an entry whose sub-items are all secondary as a leaf", () => {
    const item = (label: string, section: string | null, secondary = false): WebNavItem => ({ label, href: `/${label}`, section, secondary, advanced: false });
    const nav = [
      { label: "G", href: null, advanced: false, items: [item("a", "A"), item("b", "A"), item("c", null), item("d", "A"), item("e", "B", true), item("f", "A")] },
      { label: "L", href: "/l", advanced: false, items: [item("x", "X", true)] },
    ];
    expect(draw(railRows(nav, { path: "/f", openGroup: "G", search: "" }))).toEqual([
      "1 G ▾", "  # A", "  a /a", "  b /b", "  c /c", "  # A", "  d /d", "  f /f *", "2 L",
    ]);
  });

  it.each<[string, Partial<RailState>, string[]]>([
    ["a closed group with a current sub-item", { path: "/reports/gst/gstr1" }, ["4 Reports ▸ *"]],
    ["a closed group without a page, current till-only sub-item", { path: "/__stock" }, ["10 Items ▸ *"]],
    ["only the shown copy of a duplicated path", { path: "/products" }, ["10 Items ▸ *"]],
    ["a path shown in two groups", { path: "/stock-transfer" }, ["16 Manufacturing ▸ *", "21 Utilities ▸ *"]],
    ["an open group on its own page", { path: "/reports", openGroup: "Reports" }, ["4 Reports ▾ *"]],
    ["an open group marks the sub-item, not itself", { path: "/__stock", openGroup: "Items" }, ["  Stock on hand /__stock [off] *"]],
    ["a leaf", { path: "/__queue" }, ["22 Sync [off] *"]],
    ["a framed page in no list", { path: "/invoices/inv-9" }, []],
  ])("marks current: %s", (_name, state, marked) => {
    expect(draw(rail(state)).filter((l) => l.endsWith("*"))).toEqual(marked);
  });

  it.each<[string, string[]]>([
    [
      "  GSTR ",
      ["4 Reports ▾", "  # GST", "  GSTR-1 /reports/gst/gstr1", "  GSTR-2 /reports/gst/gstr2", "  GSTR-3B /reports/gst/gstr3b", "  GSTR-9 /reports/gst/gstr9"],
    ],
    // A section's name brings in its whole run.
    [
      "transporter",
      ["4 Reports ▾", "  # Transporter MIS", "  Fleet Register /reports/r/fleet-register", "  Vehicle Document Expiry /reports/r/vehicle-compliance", "  Consignment / LR Register /reports/r/consignment-register"],
    ],
    // A group matched by its own label alone is shown open and empty.
    ["accounting", ["4 Reports ▾", "  # Accounting & Finance", ...Array<string>(18).fill("…"), "5 Masters ▾", "  # Accounting & Tax", "  Bank Accounts /bank-accounts", "  TDS Sections /masters/tax-withholding", "18 Accounting ▾"]],
    // A match on a secondary copy does not bring its group in.
    ["bundles", ["10 Items ▾", "  Product Bundles /bundles"]],
    ["wallet", ["20 Wallet"]],
    ["sync", ["22 Sync [off]"]],
    ["stock on", ["10 Items ▾", "  Stock on hand /__stock [off]"]],
    ["zzz", []],
  ])("filters on %j", (search, expected) => {
    const drawn = draw(rail({ search, path: "/dashboard", openGroup: "Sale" }));
    const folded = drawn.map((l, i) => (expected[i] === "…" ? "…" : l));
    expect(folded).toEqual(expected);
  });

  it("opens and closes groups one at a time; a closed group with a page moves to it first", () => {
    const rows = rail({});
    const reports = group(rows, "Reports");
    const sale = group(rows, "Sale");
    expect(pressGroup(reports, null)).toEqual({ go: "/reports", openGroup: "Reports" });
    expect(pressGroup(reports, "Reports")).toEqual({ go: null, openGroup: null });
    expect(pressGroup(sale, "Reports")).toEqual({ go: null, openGroup: "Sale" });
    expect(pressGroup(reports, "Sale")).toEqual({ go: "/reports", openGroup: "Reports" });
    expect(pressItem(sale, "/invoices")).toEqual({ go: "/invoices", openGroup: "Sale" });
    const home = rows[0]!;
    expect(home.kind === "leaf" && pressLeaf(home)).toEqual({ go: "/dashboard", openGroup: null });
  });

  it.each([
    [{ pending: 0, failed: 0 }, null],
    [{ pending: 3, failed: 0 }, { count: 3, bad: false }],
    [{ pending: 3, failed: 1 }, { count: 4, bad: true }],
    [{ pending: 0, failed: 2 }, { count: 2, bad: true }],
  ])("badges Sync for %j", (queue, badge) => {
    expect(syncBadge(queue)).toEqual(badge);
  });
});

describe("the filter's shop words", () => {
  // What the filter shows of the till's own screens, and what Enter opens.
  it.each<[string, string[], string | null]>([
    ["bill", ["  POS /pos [off]"], "/pos"],
    ["Billing ", ["  POS /pos [off]"], "/pos"],
    ["bil", ["  POS /pos [off]"], "/pos"],
    ["queue", ["22 Sync [off]"], "/__queue"],
    ["sync", ["22 Sync [off]"], "/__queue"],
    ["stock", ["  Stock on hand /__stock [off]"], "/__stock"],
    // A word is found from its start only: "ill" is no shop word.
    ["ill", [], "/reports/r/delivered-items-to-be-billed"],
    // No shop word: the first page on show, in the rail's order.
    ["gstr", [], "/reports/gst/gstr1"],
    ["invoices", ["  Sale Invoices /invoices [off]"], "/invoices"],
    // A page named exactly so comes before those found by a section's heading or part of a label.
    ["parties", ["9 Parties [off]"], "/parties"],
    ["home", [], "/dashboard"],
    // Found only by its section's heading: the first of the run.
    ["transporter", [], "/reports/r/fleet-register"],
    ["zzz", [], null],
    // Blank is no filter: the rail as it stands, and nothing for Enter.
    ["  ", ["9 Parties [off]", "22 Sync [off]"], null],
  ])("%j", (search, tillLines, opens) => {
    const rows = rail({ search, path: "/dashboard" });
    expect(draw(rows).filter((l) => l.includes("[off]"))).toEqual(tillLines);
    expect(firstMatch(rows, search)?.press.go ?? null).toBe(opens);
  });

  it("keeps the web app's words on show and opens the sub-item's group", () => {
    const rows = rail({ search: "billing", path: "/dashboard" });
    // The bill form is still listed as POS, in its group.
    expect(draw([group(rows, "Sale")])).toEqual(["14 Sale ▾", "  POS /pos [off]"]);
    expect(firstMatch(rows, "billing")).toEqual({ key: "14 /pos", press: { go: "/pos", openGroup: "Sale" } });
    // A group with a page of its own, found by its label, opens that page and itself.
    expect(firstMatch(rail({ search: "utilit" }), "utilit")).toEqual({ key: "21", press: { go: "/utilities", openGroup: "Utilities" } });
    // A group found by its label but without a page and with no sub-item on show opens nothing.
    expect(firstMatch(rail({ search: "purchase & ex" }), "purchase & ex")).toBeNull();
  });
});

describe("the rail by keyboard", () => {
  const rows = rail({ openGroup: "Items", path: "/__stock" });
  const keys = railKeys(rows);

  it("walks the buttons on show, sub-items included, top to bottom", () => {
    expect(keys.slice(8, 14)).toEqual(["9", "10", "10 /products", "10 /bundles", "10 /serial-tracking", "10 /stock-reconciliation"]);
    expect(keys).toContain("10 /__stock");
    expect(keys.at(-1)).toBe("22");
    expect(keys).toHaveLength(22 + group(rows, "Items").lines.filter((l) => l.kind === "item").length);
  });

  it.each<[string, "ArrowDown" | "ArrowUp" | "Home" | "End", string | null]>([
    ["1", "ArrowDown", "2"],
    ["2", "ArrowUp", "1"],
    // Above the first button is the search box.
    ["1", "ArrowUp", null],
    ["22", "ArrowDown", "22"],
    ["10", "ArrowDown", keys[keys.indexOf("10") + 1]!],
    ["10 /__stock", "ArrowDown", "11"],
    ["14", "Home", "1"],
    ["3", "End", "22"],
  ])("from %s, %s goes to %s", (from, key, to) => {
    expect(arrowTarget(keys, from, key)).toBe(to);
  });

  it.each<[string, string | null, Partial<RailState>, string]>([
    ["the current sub-item", null, { openGroup: "Items", path: "/__stock" }, "10 /__stock"],
    ["the current entry", null, { path: "/__queue" }, "22"],
    ["the closed group holding the current page", null, { path: "/pos" }, "14"],
    ["the first button when nothing on show is current", null, { path: "/invoices/inv-9" }, "1"],
    ["the button last reached", "5", { path: "/pos" }, "5"],
    ["the current one once the button reached is hidden", "10 /bundles", { path: "/pos" }, "14"],
  ])("the one Tab stop is %s", (_name, reached, state, stop) => {
    const shown = rail(state);
    expect(tabStop(railKeys(shown), reached, shown)).toBe(stop);
  });
});

describe("leaving a screen", () => {
  it.each<[string, string, (() => boolean) | null, boolean]>([
    ["/pos", "/invoices", () => false, true],
    ["/pos", "/invoices", () => true, false],
    ["/pos", "/invoices", null, false],
    ["/pos", "/pos", () => false, false],
  ])("from %s to %s asks only when the guard refuses", (from, to, guard, asks) => {
    expect(mustAskToLeave(from, to, guard)).toBe(asks);
  });
});

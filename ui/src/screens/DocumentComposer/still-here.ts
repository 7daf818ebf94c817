// One row of the "On this computer" list as it is shown.
import type { QueuedDocRow } from "../../bridge/gen";
import { count, localDateTime, money } from "../../format";

export interface StillHereRow {
  customer: string;
  items: string;
  value: string; // "—" when no line carries a price
  saved: string; // "2026-10-01 09:15"
  stuck: boolean;
  error: string | null;
}

export function stillHereRow(r: QueuedDocRow): StillHereRow {
  return {
    customer: r.customerName || "—",
    items: count(r.lineCount),
    value: r.total === null ? "—" : money(r.total),
    saved: localDateTime(r.createdAt),
    stuck: r.status === "failed",
    error: r.error,
  };
}

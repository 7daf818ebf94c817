// A status chip: the colour comes from the status, the text is the panel's
// own label for it.
import type { ReactNode } from "react";
import { statusClass } from "./tone";

export function StatusChip({ status, children }: { status: string | number | null | undefined; children: ReactNode }) {
  return <span className={`chip ${statusClass(status)}`}>{children}</span>;
}

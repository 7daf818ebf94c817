// The till's point-of-sale screen: the bill being made, or, once it is
// issued, the issued bill. "+ New bill" and "Duplicate" come back to an
// editor (empty, or holding a copy of the bill) with no files.
import { useState } from "react";
import { todayIso } from "../../format";
import { duplicateOf } from "./bill-model";
import { BillEditor } from "./BillEditor";
import { IssuedBill } from "./IssuedBill";
import type { BState, IssuedRef } from "./types";

interface View {
  issued: IssuedRef | null;
  start: BState | null; // what a new editor starts from
  editor: number; // each new editor is drawn afresh
}

export function BillForm() {
  const [view, setView] = useState<View>({ issued: null, start: null, editor: 0 });
  if (view.issued) {
    return (
      <IssuedBill
        issued={view.issued}
        onNew={() => setView((v) => ({ issued: null, start: null, editor: v.editor + 1 }))}
        onDuplicate={(snapshot) => setView((v) => ({ issued: null, start: duplicateOf(snapshot, todayIso()), editor: v.editor + 1 }))}
      />
    );
  }
  return <BillEditor key={view.editor} initial={view.start} onIssued={(issued) => setView((v) => ({ ...v, issued }))} />;
}

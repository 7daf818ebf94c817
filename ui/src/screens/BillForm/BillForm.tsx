// The till's point-of-sale screen: the bill being made, or, once it is
// issued, the issued bill. "+ New bill" and "Duplicate" come back to an
// editor (empty, or holding a copy of the bill) with no files. A bill the
// office refused comes back to the editor as it was issued, from its issued
// view or from Sync (opened with the refused entry's request id), to be sent
// again under its own number.
import { useEffect, useState } from "react";
import type { BridgeClient } from "../../bridge/client";
import { todayIso } from "../../format";
import { useBridge } from "../../session";
import { useNav } from "../../shell/nav";
import { duplicateOf, parseDraft } from "./bill-model";
import { BillEditor } from "./BillEditor";
import { IssuedBill } from "./IssuedBill";
import type { BState, Correcting, IssuedRef } from "./types";

interface View {
  issued: IssuedRef | null;
  start: BState | null; // what a new editor starts from
  correcting: Correcting | null;
  back: IssuedRef | null; // the issued view a correction leaves to
  editor: number; // each new editor is drawn afresh
}

// The bill a refused entry was issued from, as the core kept it; null when
// it kept none or it no longer reads as a bill.
export async function refusedBill(bridge: BridgeClient["bridge"], requestId: string): Promise<BState | null> {
  const form = await bridge.records.issuedForm({ requestId });
  return form == null ? null : parseDraft(JSON.stringify(form), todayIso());
}

const FRESH: Omit<View, "editor"> = { issued: null, start: null, correcting: null, back: null };

export function BillForm() {
  const { bridge } = useBridge();
  const nav = useNav();
  const [view, setView] = useState<View>({ ...FRESH, editor: 0 });

  const fromSync = nav.arg?.["correct"] ?? null;
  const fromSyncNumber = nav.arg?.["number"] ?? "";
  useEffect(() => {
    if (fromSync === null) return;
    let current = true;
    refusedBill(bridge, fromSync).then(
      (start) => {
        if (current && start) setView((v) => ({ ...FRESH, start, correcting: { requestId: fromSync, invoiceNumber: fromSyncNumber }, editor: v.editor + 1 }));
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [bridge, fromSync, fromSyncNumber]);

  if (view.issued) {
    const issued = view.issued;
    return (
      <IssuedBill
        issued={issued}
        onNew={() => setView((v) => ({ ...FRESH, editor: v.editor + 1 }))}
        onDuplicate={(snapshot) => setView((v) => ({ ...FRESH, start: duplicateOf(snapshot, todayIso()), editor: v.editor + 1 }))}
        onCorrect={() =>
          setView((v) => ({
            ...FRESH,
            start: issued.snapshot,
            correcting: { requestId: issued.requestId, invoiceNumber: issued.invoiceNumber },
            back: issued,
            editor: v.editor + 1,
          }))
        }
      />
    );
  }
  return (
    <BillEditor
      key={view.editor}
      initial={view.start}
      correcting={view.correcting}
      onBack={() => setView((v) => ({ ...FRESH, issued: v.back, editor: v.editor + 1 }))}
      onIssued={(issued) => setView((v) => ({ ...v, issued }))}
    />
  );
}

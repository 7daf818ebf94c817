// The fetched PDF drawn inline under the bill's lines by the kit's drawing.
import { usePdfPages } from "../doc-kit";
import { PDF_UNDRAWN } from "./invoices-model";

const PDF_WIDTH = 820;

export function PdfPages({ bytes, title }: { bytes: Uint8Array<ArrayBuffer>; title: string }) {
  const { pages, state } = usePdfPages(bytes, PDF_WIDTH);
  return (
    <div className="bill-pdf" role="region" aria-label={title} tabIndex={0}>
      {state === "drawing" ? <p className="muted">Opening…</p> : null}
      {state === "failed" ? <p className="banner warn">{PDF_UNDRAWN}</p> : null}
      <div ref={pages} className="bill-pdf-pages" data-state={state} />
    </div>
  );
}

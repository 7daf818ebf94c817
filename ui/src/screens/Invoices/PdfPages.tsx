// The fetched PDF drawn inline, page by page, into canvases by the kit's
// pdf.js drawing: the bytes are never handed to a frame or an object, so
// nothing in the file can run. Going away stops the drawing and drops the
// canvases with their memory.
import { useEffect, useRef, useState } from "react";
import { PDF_UNDRAWN } from "./invoices-model";

const PDF_WIDTH = 820;

export function PdfPages({ bytes, title }: { bytes: Uint8Array<ArrayBuffer>; title: string }) {
  const pages = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<"drawing" | "drawn" | "failed">("drawing");
  useEffect(() => {
    const into = pages.current;
    if (!into) return;
    let cancel: (() => void) | null = null;
    let live = true;
    setState("drawing");
    void import("../doc-kit/pdf-pages")
      .then(({ drawPdf }) => {
        if (!live) return;
        const drawing = drawPdf(bytes, into, Math.min(PDF_WIDTH, into.clientWidth || PDF_WIDTH));
        cancel = drawing.cancel;
        return drawing.done.then(() => live && setState("drawn"));
      })
      .catch((e: unknown) => {
        if (!live) return;
        console.error("[kovo] PDF not drawn:", e);
        setState("failed");
      });
    return () => {
      live = false;
      cancel?.();
      into.replaceChildren();
    };
  }, [bytes]);
  return (
    <div className="bill-pdf" role="region" aria-label={title} tabIndex={0}>
      {state === "drawing" ? <p className="muted">Opening…</p> : null}
      {state === "failed" ? <p className="banner warn">{PDF_UNDRAWN}</p> : null}
      <div ref={pages} className="bill-pdf-pages" data-state={state} />
    </div>
  );
}

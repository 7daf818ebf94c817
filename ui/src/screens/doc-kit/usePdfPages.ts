// A PDF drawn page by page into canvases inside the element `pages` points
// at, by pdf.js (loaded when first needed): the bytes are never handed to a
// frame or an object, so nothing in the file can run. New bytes or going
// away stops the drawing and drops the canvases with their memory.
import { useEffect, useRef, useState } from "react";

export type PdfDrawState = "drawing" | "drawn" | "failed";

export function usePdfPages(bytes: Uint8Array<ArrayBuffer>, maxWidth: number) {
  const pages = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<PdfDrawState>("drawing");
  useEffect(() => {
    const into = pages.current;
    if (!into) return;
    let cancel: (() => void) | null = null;
    let live = true;
    setState("drawing");
    void import("./pdf-pages")
      .then(({ drawPdf }) => {
        if (!live) return;
        const drawing = drawPdf(bytes, into, Math.min(maxWidth, into.clientWidth || maxWidth));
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
  }, [bytes, maxWidth]);
  return { pages, state };
}

// Draws a PDF's pages into canvases with pdf.js. Loaded only when a PDF is
// shown. No scripting: pdf.js runs no document JavaScript without its
// scripting sandbox and annotation layer (neither is loaded here), XFA forms
// are off, and nothing is fetched (no fonts, maps or wasm from the network).
import { getDocument, GlobalWorkerOptions, type PDFDocumentLoadingTask } from "pdfjs-dist";
// The worker ships inside the bundle: served from the till's own origin in
// both front ends (loopback HTTP, and the window's own scheme).
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

GlobalWorkerOptions.workerSrc = workerUrl;

export interface PdfDrawing {
  // Settles with the number of pages drawn; rejects when the file cannot be read.
  done: Promise<number>;
  cancel(): void;
}

// Each page becomes a canvas appended to `into`, `width` CSS pixels wide.
export function drawPdf(bytes: Uint8Array, into: HTMLElement, width: number): PdfDrawing {
  let cancelled = false;
  const task: PDFDocumentLoadingTask = getDocument({
    // pdf.js hands its buffer to the worker: a copy keeps the caller's bytes.
    data: bytes.slice(),
    enableXfa: false,
    useWasm: false,
    useWorkerFetch: false,
    disableWorkerRendering: true,
    stopAtErrors: false,
  });
  const done = (async () => {
    const doc = await task.promise;
    const ratio = Math.max(1, globalThis.devicePixelRatio || 1);
    let drawn = 0;
    for (let n = 1; n <= doc.numPages && !cancelled; n++) {
      const page = await doc.getPage(n);
      const base = page.getViewport({ scale: 1 });
      const viewport = page.getViewport({ scale: (width / base.width) * ratio });
      const canvas = document.createElement("canvas");
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      canvas.style.width = `${Math.floor(viewport.width / ratio)}px`;
      canvas.setAttribute("aria-label", `Page ${n} of ${doc.numPages}`);
      canvas.setAttribute("role", "img");
      if (cancelled) break;
      into.appendChild(canvas);
      await page.render({ canvas, viewport }).promise;
      page.cleanup();
      drawn++;
    }
    return drawn;
  })();
  return {
    done,
    cancel() {
      cancelled = true;
      void task.destroy();
    },
  };
}

// A file over the screen: its name, Download, Close, and its content when the
// till can show it safely (a real raster picture, or a real PDF drawn into
// canvases); anything else is offered for download with a sentence saying why.
// Keyboard first: Close has the focus on opening, Escape (or a click beside
// the card) closes, Tab stays inside.
import { useEffect, useId, useRef, useState } from "react";
import { ModalCard } from "../../status";
import { SNIFF_BYTES, viewPlan, type ViewPlan } from "./files";
import { saveFileAs } from "./saveFile";
import { usePdfPages } from "./usePdfPages";

export interface ViewerProps {
  content: Blob | Uint8Array<ArrayBuffer>;
  name: string;
  // The type the bytes came with (a download's answer, a chosen file's type).
  type: string;
  // The type the service keeps for the file; absent for a file chosen here.
  storedType?: string | null;
  onClose: () => void;
}

export const PDF_UNREADABLE = "This PDF could not be read. Use Download to save it.";
const PDF_WIDTH = 760;

export function Viewer({ content, name, type, storedType, onClose }: ViewerProps) {
  const close = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const [bytes, setBytes] = useState<Uint8Array<ArrayBuffer> | null>(content instanceof Uint8Array ? content : null);

  useEffect(() => {
    if (content instanceof Uint8Array) {
      setBytes(content);
      return;
    }
    let live = true;
    setBytes(null);
    void content.arrayBuffer().then((buffer) => live && setBytes(new Uint8Array(buffer)));
    return () => {
      live = false;
    };
  }, [content]);

  const plan: ViewPlan | null = bytes ? viewPlan(type, storedType, bytes.subarray(0, SNIFF_BYTES)) : null;

  return (
    <ModalCard onClose={onClose} labelledBy={titleId} initialFocus={close} className="viewer-card">
      <div className="viewer-bar">
        <strong id={titleId} className="viewer-name">
          {name}
        </strong>
        <button type="button" className="secondary" disabled={!bytes} onClick={() => bytes && saveFileAs(name, bytes)}>
          Download
        </button>
        <button type="button" ref={close} onClick={onClose}>
          Close
        </button>
      </div>
      {/* Scrolled by keyboard too: a long file is read with the arrows and Page Down. */}
      <div className="viewer-body" role="region" aria-labelledby={titleId} tabIndex={0}>
        {plan?.show === "picture" && bytes ? <Picture bytes={bytes} type={plan.type} name={name} /> : null}
        {plan?.show === "pdf" && bytes ? <PdfView bytes={bytes} /> : null}
        {plan?.show === "nothing" ? <p className="viewer-note">{plan.text}</p> : null}
      </div>
    </ModalCard>
  );
}

// The picture from an address of its own, typed by what its bytes are; the
// address is released when the picture goes.
function Picture({ bytes, type, name }: { bytes: Uint8Array<ArrayBuffer>; type: string; name: string }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    const made = URL.createObjectURL(new Blob([bytes], { type }));
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [bytes, type]);
  return url ? <img className="viewer-picture" src={url} alt={name} /> : null;
}

function PdfView({ bytes }: { bytes: Uint8Array<ArrayBuffer> }) {
  const { pages, state } = usePdfPages(bytes, PDF_WIDTH);
  return (
    <>
      {state === "drawing" ? <p className="muted">Opening…</p> : null}
      {state === "failed" ? <p className="viewer-note">{PDF_UNREADABLE}</p> : null}
      <div ref={pages} className="viewer-pages" data-state={state} />
    </>
  );
}

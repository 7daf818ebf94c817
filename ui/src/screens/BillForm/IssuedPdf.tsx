// The bill's PDF over the screen: its number, "Download PDF", "Close", and the
// pages drawn by the kit's PDF drawing (the bytes never reach a frame, so
// nothing in the file runs). Escape or a click beside the card closes it;
// closing drops the drawn pages and the bytes with the viewer.
import { useId, useRef } from "react";
import { ModalCard } from "../../status";
import { saveFileAs, usePdfPages } from "../doc-kit";

const PDF_WIDTH = 820;
export const PDF_NOT_DRAWN = "This PDF could not be drawn here. Download PDF keeps a copy.";

export interface IssuedPdfProps {
  invoiceNumber: string;
  bytes: Uint8Array<ArrayBuffer>;
  onClose: () => void;
}

export function IssuedPdf({ invoiceNumber, bytes, onClose }: IssuedPdfProps) {
  const close = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const { pages, state } = usePdfPages(bytes, PDF_WIDTH);
  return (
    <ModalCard onClose={onClose} labelledBy={titleId} initialFocus={close} className="viewer-card">
      <div className="viewer-bar">
        <strong id={titleId} className="viewer-name">
          {invoiceNumber}
        </strong>
        <button type="button" className="secondary" onClick={() => saveFileAs(`${invoiceNumber}.pdf`, bytes)}>
          Download PDF
        </button>
        <button type="button" ref={close} onClick={onClose}>
          Close
        </button>
      </div>
      <div className="viewer-body" role="region" aria-label="Invoice PDF" tabIndex={0}>
        {state === "drawing" ? <p className="muted">Opening…</p> : null}
        {state === "failed" ? <p className="viewer-note">{PDF_NOT_DRAWN}</p> : null}
        <div ref={pages} className="viewer-pages" data-state={state} />
      </div>
    </ModalCard>
  );
}

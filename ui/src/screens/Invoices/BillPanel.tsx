// One bill opened from the list: its head, the PDF button, its three figures,
// its lines from this computer, and once fetched its PDF drawn into canvases.
// The panel is drawn afresh for each bill (keyed by its id), so the lines,
// the PDF bytes and any error of the last bill go with it.
import { useEffect, useRef, useState } from "react";
import type { InvoiceRow } from "../../bridge/gen";
import { useLoad } from "../../data";
import { money, qty } from "../../format";
import { useBridge, useSession } from "../../session";
import { base64ToBytes, saveFileAs } from "../doc-kit";
import { SNIFF_BYTES, isPdfBytes } from "../doc-kit/files";
import { PdfPages } from "./PdfPages";
import {
  PDF_FAILED,
  dueText,
  lineName,
  linesView,
  panelSubhead,
  pdfButton,
  pdfErrorText,
  pdfFileName,
  statusPill,
} from "./invoices-model";

export interface BillPanelProps {
  row: InvoiceRow;
  today: string;
  // Opened by keyboard: focus moves into the panel.
  takeFocus: boolean;
  onClose: () => void;
}

export function BillPanel({ row, today, takeFocus, onClose }: BillPanelProps) {
  const { bridge } = useBridge();
  const { online } = useSession();
  const lines = useLoad(["invoices", "lines", row.id], () => bridge.queries.invoiceLines({ invoiceId: row.id }));
  const view = linesView(lines.data, lines.error != null);

  const [pdf, setPdf] = useState<Uint8Array<ArrayBuffer> | null>(null);
  const [fetching, setFetching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const first = useRef<HTMLButtonElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  // The button is disabled while fetching, which takes the focus from it;
  // pressed from the keyboard, it gets the focus back when the answer comes
  // (as "Save PDF", or to try again).
  const refocus = useRef(false);
  useEffect(() => {
    if (fetching || !refocus.current) return;
    refocus.current = false;
    first.current?.focus();
  }, [fetching]);

  const fetchPdf = async () => {
    refocus.current = document.activeElement === first.current;
    setError(null);
    setFetching(true);
    try {
      const answer = await bridge.invoices.pdf({ id: row.id });
      if (!live.current) return;
      const bytes = base64ToBytes(answer.base64);
      // Only a real PDF is kept: anything else the service may answer with
      // (an error page) is never drawn or saved as the bill.
      if (!isPdfBytes(bytes.subarray(0, SNIFF_BYTES))) setError(PDF_FAILED);
      else setPdf(bytes);
    } catch (e) {
      if (live.current) setError(pdfErrorText(e));
    } finally {
      if (live.current) setFetching(false);
    }
  };

  const button = pdfButton(online, fetching);
  const pill = statusPill(row, today);

  useEffect(() => {
    if (!takeFocus) return;
    (first.current && !first.current.disabled ? first.current : closeButton.current)?.focus();
    // Only on opening: the panel is drawn afresh for each bill.
  }, []);

  return (
    <section className="card bill-panel" aria-label={`Bill ${row.invoiceNumber}`}>
      <div className="bill-panel-head">
        <div>
          <h2>{row.invoiceNumber}</h2>
          <p className="muted bill-panel-sub">
            {panelSubhead(row)}
            <span className={`chip ${pill.tone}`}>{pill.text}</span>
          </p>
        </div>
        <div className="bill-panel-actions">
          {pdf ? (
            <button type="button" ref={first} className="primary" onClick={() => saveFileAs(pdfFileName(row.invoiceNumber), pdf)}>
              Save PDF
            </button>
          ) : (
            <button
              type="button"
              ref={first}
              className="primary"
              disabled={button.disabled}
              title={button.title}
              onClick={() => void fetchPdf()}
            >
              {button.text}
            </button>
          )}
          <button type="button" ref={closeButton} className="secondary" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
      {error ? (
        <p className="banner warn" role="alert">
          {error}
        </p>
      ) : null}
      <dl className="bill-figures">
        <div>
          <dt>Total</dt>
          <dd>{money(row.totalAmount)}</dd>
        </div>
        <div>
          <dt>Paid</dt>
          <dd>{money(row.amountPaid)}</dd>
        </div>
        <div>
          <dt>Due</dt>
          <dd>{dueText(row.amountDue)}</dd>
        </div>
      </dl>
      {view.show === "lines" ? (
        <table className="bill-lines" aria-label="Lines">
          <thead>
            <tr>
              <th scope="col">#</th>
              <th scope="col">Item</th>
              <th scope="col" className="num">
                Qty
              </th>
              <th scope="col" className="num">
                Rate
              </th>
              <th scope="col" className="num">
                Amount
              </th>
            </tr>
          </thead>
          <tbody>
            {view.lines.map((line, i) => (
              <tr key={i}>
                <td>{i + 1}</td>
                <td>{lineName(line)}</td>
                <td className="num">{qty(line.quantity)}</td>
                <td className="num">{money(line.unit_price)}</td>
                <td className="num">{money(line.total_amount)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <p className="muted bill-lines-note">{view.text}</p>
      )}
      {pdf ? <PdfPages bytes={pdf} title={`${row.invoiceNumber} PDF`} /> : null}
    </section>
  );
}

// The attachment box of a document not yet saved: files chosen or dropped
// stay with the form in memory until its save queues them.
import { useState } from "react";
import type { AttachmentFile } from "../../bridge/gen";
import { DropZone } from "./DropZone";
import { attachmentLine, bytesToBase64, previewable, splitBySize } from "./files";
import { Viewer } from "./Viewer";

export const DEFAULT_ATTACHMENT_HINT = "PO copy, drawing, approval";

export interface AttachmentsProps {
  files: readonly File[];
  onChange: (files: File[]) => void;
  online: boolean;
  hint?: string;
}

export function Attachments({ files, onChange, online, hint = DEFAULT_ATTACHMENT_HINT }: AttachmentsProps) {
  const [refusal, setRefusal] = useState<string | null>(null);
  const [viewing, setViewing] = useState<File | null>(null);

  const add = (chosen: File[]) => {
    const { kept, refusal: said } = splitBySize(chosen);
    // A refusal stays until a later one replaces it.
    if (said) setRefusal(said);
    if (kept.length) onChange([...files, ...kept]);
  };

  return (
    <section className="attachments" aria-label="Attachments">
      <h3>Attachments</h3>
      <DropZone onFiles={add}>Drop files here, or click to choose — {hint} (up to 15 MB each)</DropZone>
      {!online ? <p className="muted">Offline: kept on this computer and uploaded with the document.</p> : null}
      {refusal ? (
        <p className="field-error" role="alert">
          {refusal}
        </p>
      ) : null}
      {files.length ? (
        <ul className="file-list">
          {files.map((f, i) => (
            <li key={`${i}:${f.name}`}>
              <span className="file-line">{attachmentLine(f.name, f.size)}</span>
              {previewable(f.type) ? (
                <button type="button" className="secondary" onClick={() => setViewing(f)}>
                  Preview
                </button>
              ) : null}
              <button type="button" className="secondary" onClick={() => onChange(files.filter((_, j) => j !== i))}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {viewing ? <Viewer content={viewing} name={viewing.name} type={viewing.type} onClose={() => setViewing(null)} /> : null}
    </section>
  );
}

// A chosen file as the attachment queue and the upload take it.
export async function attachmentFile(file: File): Promise<AttachmentFile> {
  return { name: file.name, type: file.type || null, base64: bytesToBase64(new Uint8Array(await file.arrayBuffer())) };
}

// The upload box of a document already on the service: files go up one after
// another; a file over the limit is skipped, a failed upload stops the rest.
import { useState } from "react";
import type { DocOwnerType } from "../../bridge/gen";
import { errorWords } from "../../data";
import { useBridge } from "../../session";
import { attachmentFile } from "./Attachments";
import { DropZone } from "./DropZone";
import { splitBySize } from "./files";

export const UPLOAD_FAILED = "Upload failed.";

export interface AddToServerProps {
  recordId: string;
  ownerType: DocOwnerType;
  onDone: () => void;
}

export function AddToServer({ recordId, ownerType, onDone }: AddToServerProps) {
  const { bridge } = useBridge();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const upload = async (chosen: File[]) => {
    const { kept, refusal } = splitBySize(chosen);
    setMessage(refusal);
    setBusy(true);
    try {
      for (const file of kept) {
        await bridge.docLocal.uploadAttachment({ ownerType, ownerId: recordId, file: await attachmentFile(file) });
      }
    } catch (e) {
      setMessage(errorWords(e, UPLOAD_FAILED).text);
      return;
    } finally {
      setBusy(false);
    }
    onDone();
  };

  return (
    <div className="add-to-server">
      <DropZone onFiles={(files) => void upload(files)} disabled={busy}>
        {busy ? "Uploading…" : "Drop files to attach, or click to choose"}
      </DropZone>
      {message ? (
        <p className="field-error" role="alert">
          {message}
        </p>
      ) : null}
    </div>
  );
}

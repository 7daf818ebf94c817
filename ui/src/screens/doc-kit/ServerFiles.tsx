// The files already on the service for a saved document. Preview and
// Download fetch the bytes afresh each time; nothing is kept.
import { useState } from "react";
import type { DocFile } from "../../bridge/gen";
import { errorWords } from "../../data";
import { useBridge } from "../../session";
import { DeleteDoc } from "./DeleteDoc";
import { base64ToBytes, fetchedType, previewable, serverFileLine, serverFileName } from "./files";
import { saveFileAs } from "./saveFile";
import { Viewer } from "./Viewer";

export const FETCH_FAILED = "Could not fetch the file.";

interface Opened {
  bytes: Uint8Array<ArrayBuffer>;
  name: string;
  type: string;
  storedType: string;
}

export function ServerFiles({ files }: { files: readonly DocFile[] }) {
  const { bridge } = useBridge();
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [viewing, setViewing] = useState<Opened | null>(null);

  const fetchFile = async (f: DocFile): Promise<Opened | null> => {
    setError(null);
    setBusy(f.id);
    try {
      const answer = await bridge.files.download({ id: f.id });
      return { bytes: base64ToBytes(answer.base64), name: serverFileName(f), type: fetchedType(answer.contentType, f.mimeType), storedType: f.mimeType };
    } catch (e) {
      setError(errorWords(e, FETCH_FAILED).text);
      return null;
    } finally {
      setBusy(null);
    }
  };

  const preview = async (f: DocFile) => {
    const opened = await fetchFile(f);
    if (opened) setViewing(opened);
  };
  const download = async (f: DocFile) => {
    const opened = await fetchFile(f);
    if (opened) saveFileAs(opened.name, opened.bytes);
  };

  return (
    <div className="server-files">
      {error ? (
        <p className="banner bad" role="alert">
          {error}
        </p>
      ) : null}
      <ul className="file-list">
        {files.map((f) => (
          <li key={f.id}>
            <span className="file-line">{serverFileLine(f)}</span>
            {previewable(f.mimeType) ? (
              <button type="button" className="secondary" disabled={busy === f.id} onClick={() => void preview(f)}>
                Preview
              </button>
            ) : null}
            <button type="button" className="secondary" disabled={busy === f.id} onClick={() => void download(f)}>
              Download
            </button>
            <DeleteDoc id={f.id} />
          </li>
        ))}
      </ul>
      {viewing ? (
        <Viewer content={viewing.bytes} name={viewing.name} type={viewing.type} storedType={viewing.storedType} onClose={() => setViewing(null)} />
      ) : null}
    </div>
  );
}

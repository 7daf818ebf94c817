// Saves bytes as a file through the document's own download: in a browser the
// browser's download, in the till's window the host asks where to save.
import { safeFileName } from "./files";

// How long the address of the bytes outlives the click: the download reads
// it after the click has returned (and, in the till's window, only once the
// save question is answered).
export const SAVE_URL_LIFETIME_MS = 60_000;

// The copy is always typed as opaque bytes: should an engine ever ignore the
// download attribute, it saves the file rather than opening it (an HTML file
// opened in place would run inside the till's origin).
export function saveFileAs(name: string, content: Uint8Array<ArrayBuffer> | Blob): void {
  const blob = new Blob([content], { type: "application/octet-stream" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = safeFileName(name);
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), SAVE_URL_LIFETIME_MS);
  }
}

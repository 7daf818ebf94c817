// Deletes one file on the service after a yes; the list is not read again,
// the button gives way to a muted "deleted".
import { useState } from "react";
import { errorWords } from "../../data";
import { useBridge } from "../../session";
import { useConfirm } from "../../shell/ConfirmDialog";

export const DELETE_QUESTION = "Delete this attachment?";
export const DELETE_FAILED = "Could not delete.";

export function DeleteDoc({ id }: { id: string }) {
  const { bridge } = useBridge();
  const { ask, dialog } = useConfirm();
  const [state, setState] = useState<"idle" | "busy" | "deleted">("idle");
  const [error, setError] = useState<string | null>(null);

  const run = async () => {
    if (!(await ask(DELETE_QUESTION))) return;
    setError(null);
    setState("busy");
    try {
      await bridge.files.delete({ id });
      setState("deleted");
    } catch (e) {
      setError(errorWords(e, DELETE_FAILED).text);
      setState("idle");
    }
  };

  if (state === "deleted") return <span className="muted">deleted</span>;
  return (
    <>
      <button type="button" className="danger" disabled={state === "busy"} onClick={() => void run()}>
        Delete
      </button>
      {error ? (
        <span className="banner bad delete-error" role="alert">
          {error}
        </span>
      ) : null}
      {dialog}
    </>
  );
}

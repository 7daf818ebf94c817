// The drafts kept on this computer: a button that opens the list, each row
// opening its draft, each with a trash button that asks first. Drafts never
// leave this computer and take no number.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import type { LocalDraft } from "../../bridge/gen";
import { useConfirm } from "../../shell/ConfirmDialog";
import { TrashIcon } from "./icons";
import { keptText } from "./pickers";

export interface DraftsMenuProps {
  drafts: readonly LocalDraft[];
  onOpen: (draft: LocalDraft) => void;
  onDelete: (id: string) => void;
}

export function DraftsMenu({ drafts, onOpen, onDelete }: DraftsMenuProps) {
  const [open, setOpen] = useState(false);
  const { ask, dialog } = useConfirm();
  const asking = useRef(false);
  const afterDelete = useRef(false);
  const wrap = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const listId = useId();

  const rows = () => Array.from(wrap.current?.querySelectorAll<HTMLButtonElement>(".draft-open") ?? []);

  // A press anywhere else closes the list, except inside the question it asked.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (asking.current || !wrap.current || (e.target instanceof Node && wrap.current.contains(e.target))) return;
      setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  // Opened from the keyboard or the mouse, the first draft takes the focus.
  useEffect(() => {
    if (open) rows()[0]?.focus();
  }, [open]);

  const close = () => {
    setOpen(false);
    toggle.current?.focus();
  };

  const onListKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const all = rows();
    const at = all.findIndex((b) => b.closest("li")?.contains(document.activeElement) ?? false);
    const next = at < 0 ? 0 : Math.min(all.length - 1, Math.max(0, at + (e.key === "ArrowDown" ? 1 : -1)));
    all[next]?.focus();
  };

  const throwAway = async (draft: LocalDraft) => {
    asking.current = true;
    const yes = await ask("Throw this draft away?");
    asking.current = false;
    if (!yes) return;
    afterDelete.current = true;
    onDelete(draft.id);
  };

  // The row thrown away had the focus: the first one left takes it, or the
  // menu closes when none is left.
  useEffect(() => {
    if (!afterDelete.current) return;
    afterDelete.current = false;
    if (drafts.length === 0) close();
    else rows()[0]?.focus();
  }, [drafts]);

  return (
    <div className="drafts-menu" ref={wrap}>
      <button
        ref={toggle}
        type="button"
        className="secondary"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        disabled={drafts.length === 0}
        onClick={() => setOpen((o) => !o)}
      >
        {`Drafts · ${drafts.length} ▾`}
      </button>
      {open ? (
        <ul id={listId} className="drafts-list" aria-label="Drafts" onKeyDown={onListKeyDown}>
          {drafts.map((draft) => (
            <li key={draft.id}>
              <button
                type="button"
                className="draft-open"
                onClick={() => {
                  setOpen(false);
                  onOpen(draft);
                }}
              >
                <span>{draft.title}</span>
                <span className="muted small">{keptText(draft)}</span>
              </button>
              <button type="button" className="draft-trash" title="Throw away" aria-label={`Throw away ${draft.title}`} onClick={() => void throwAway(draft)}>
                <TrashIcon />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {dialog}
    </div>
  );
}

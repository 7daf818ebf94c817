// A screen that lists records this computer holds, searched on every key,
// with a form above the list that adds one (parties, items): the search, the
// add/cancel toggle, the outcome of the last accepted save and the list's
// read are the same for every such screen; each brings its own form and table.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useLoad } from "../../data";
import { Field } from "./Field";

export type SaveOutcomeBanner = { tone: "ok" | "warn"; text: string };

export interface RecordFormProps {
  busy: boolean;
  setBusy: (busy: boolean) => void;
  onCancel: () => void;
  onSaved: (outcome: SaveOutcomeBanner) => void;
}

export interface RecordListProps<T> {
  name: string; // names the section, its title's id and the read's key
  title: string;
  placeholder: string;
  addLabel: string;
  empty: string;
  read: (search: string) => Promise<T[]>;
  form: (props: RecordFormProps) => ReactNode;
  table: (rows: T[]) => ReactNode;
}

export function RecordList<T>({ name, title, placeholder, addLabel, empty, read, form, table }: RecordListProps<T>) {
  const [search, setSearch] = useState("");
  const list = useLoad([name, "list", search], () => read(search), { keepLast: true });
  // A failed read shows as an empty list; the reads are local and re-run with the next sync.
  const rows = list.error ? [] : (list.data ?? []);

  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<SaveOutcomeBanner | null>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  // Focus goes back to the toggle once the form has gone and the button is
  // enabled again (a disabled button cannot take it).
  const refocus = useRef(false);
  useEffect(() => {
    if (open || busy || !refocus.current) return;
    refocus.current = false;
    toggle.current?.focus();
  }, [open, busy]);

  const closeForm = () => {
    refocus.current = true;
    setOpen(false);
  };

  return (
    <section className={name} aria-labelledby={`${name}-title`}>
      <h1 id={`${name}-title`}>{title}</h1>
      <div className="parties-bar">
        <Field label="Search" className="parties-search">
          <input type="search" placeholder={placeholder} value={search} onChange={(e) => setSearch(e.target.value)} />
        </Field>
        <button
          ref={toggle}
          type="button"
          className={open ? "secondary" : "primary"}
          aria-expanded={open}
          disabled={busy}
          onClick={() => setOpen((o) => !o)}
        >
          {open ? "Cancel" : addLabel}
        </button>
      </div>
      {open &&
        form({
          busy,
          setBusy,
          onCancel: closeForm,
          onSaved: (o) => {
            setOutcome(o);
            closeForm();
            list.reload();
          },
        })}
      {outcome && (
        <p className={`banner ${outcome.tone}`} role="status">
          {outcome.text}
        </p>
      )}
      {rows.length === 0 ? (list.data === undefined && !list.error ? null : <p className="muted parties-empty">{empty}</p>) : table(rows)}
    </section>
  );
}

// The quotation composer: pick a customer, add lines, queue it. Every read is
// the local store; the save goes through the core, which builds the payload,
// queues it and waits a while for the service when online.
import { useEffect, useRef, useState } from "react";
import type { CustomerRow, ProductRow } from "../../bridge/gen";
import { useLoad } from "../../data";
import { useBridge, useSession } from "../../session";
import { CustomerPicker, Field, ItemPicker, QuickCustomer, todayIso, withReplaces } from "../doc-kit";
import { LineTable, StateOfSupply, TaxTotals, lineFieldOf, type DocLine } from "../doc-parts";
import {
  addItem,
  chooseCustomer,
  dateLabel,
  docInput,
  editLine,
  interStateOf,
  removeLine,
  saveBlocker,
  saveLabel,
  setDates,
  settle,
  startSave,
  startState,
  untilError,
  type ComposerState,
  type DocKind,
  type SaveOutcome,
} from "./composer-model";
import { StillHere } from "./StillHere";

const BANNER_CLASS = { ok: "banner ok", queued: "banner warn", bad: "banner bad" } as const;

export function DocumentComposer({ kind }: { kind: DocKind }) {
  const session = useSession();
  const { bridge } = useBridge();
  const [s, setS] = useState<ComposerState>(() => startState(todayIso()));
  const [newCustomer, setNewCustomer] = useState(false);
  // A new form after an accepted save: the pickers start again with empty boxes.
  const [formKey, setFormKey] = useState(0);
  const itemBox = useRef<HTMLInputElement | null>(null);
  const busy = useRef(false);

  const queued = useLoad(["queuedDocuments", kind.op], () => bridge.queries.listQueuedDocuments({ op: kind.op }), { keepLast: true });

  const inter = interStateOf(session.companyStateCode, s);
  const blocker = saveBlocker(s, kind);
  const until = untilError(s, kind);
  const faultOn = (field: string) => (s.fault?.field === field ? s.fault.text : null);
  const lineFault = lineFieldOf(s.fault?.field);

  const save = async () => {
    if (busy.current || saveBlocker(current.current, kind) !== null) return;
    busy.current = true;
    const doc = docInput(current.current);
    const replaces = current.current.replaces ?? undefined;
    setS(startSave);
    let outcome: SaveOutcome;
    try {
      outcome = { kind: "result", result: await bridge.records.saveDoc(withReplaces({ op: kind.op, doc }, replaces)) };
    } catch (error) {
      outcome = { kind: "thrown", error };
    }
    busy.current = false;
    setS((now) => settle(now, outcome, kind, todayIso()));
    if (outcome.kind === "result" && outcome.result.accepted) setFormKey((k) => k + 1);
    queued.reload();
  };

  // Ctrl+S saves from anywhere on the screen; the latest state and handler are read through refs.
  const current = useRef(s);
  current.current = s;
  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "s") return;
      e.preventDefault();
      void saveRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const pick = (c: CustomerRow | null) => setS((now) => chooseCustomer(now, c));
  // Once a customer is chosen the next thing typed or scanned is an item.
  const chosenId = s.customer?.id ?? null;
  useEffect(() => {
    if (chosenId !== null) itemBox.current?.focus();
  }, [chosenId]);
  const add = (p: ProductRow) => setS((now) => addItem(now, p));

  return (
    <section className="composer" aria-labelledby="composer-title">
      <h1 id="composer-title">{kind.title}</h1>
      {s.result ? (
        <p className={BANNER_CLASS[s.result.tone]} role={s.result.tone === "bad" ? "alert" : "status"}>
          {s.result.text}
        </p>
      ) : null}

      <div className="composer-row">
        <Field label={dateLabel(kind)} error={faultOn("docDate")}>
          <input type="date" value={s.docDate} onChange={(e) => setS((now) => setDates(now, { docDate: e.target.value }))} />
        </Field>
        <Field label={kind.untilLabel} error={until ?? faultOn("untilDate")}>
          <input
            type="date"
            min={s.docDate || undefined}
            value={s.untilDate}
            onChange={(e) => setS((now) => setDates(now, { untilDate: e.target.value }))}
          />
        </Field>
      </div>

      <div className={`composer-customer${faultOn("customerId") ? " has-error" : ""}`}>
        <CustomerPicker
          key={formKey}
          customer={s.customer}
          onPick={pick}
          onNewCustomer={() => setNewCustomer(true)}
          credit={null}
          total={0}
          overLimit={false}
        />
        {faultOn("customerId") ? (
          <span className="field-error" role="alert">
            {faultOn("customerId")}
          </span>
        ) : null}
      </div>
      {newCustomer ? (
        <QuickCustomer
          onClose={() => setNewCustomer(false)}
          onCreated={(c) => {
            pick(c);
            setNewCustomer(false);
          }}
        />
      ) : null}

      <div className="composer-row">
        <StateOfSupply code={s.placeOfSupply} interState={inter} onChange={(code) => setS((now) => ({ ...now, placeOfSupply: code }))} />
        <Field label="Tax">
          <select value={s.taxInclusive ? "inclusive" : "exclusive"} onChange={(e) => setS((now) => ({ ...now, taxInclusive: e.target.value === "inclusive" }))}>
            <option value="exclusive">Exclusive — GST added on top of the rate</option>
            <option value="inclusive">Inclusive — the rate already includes GST</option>
          </select>
        </Field>
      </div>

      <div className="field composer-items">
        <span className="field-label">Add item</span>
        <ItemPicker key={formKey} inputRef={itemBox} onAdd={add} godownId="" />
      </div>

      <LineTable
        lines={s.lines}
        inclusive={s.taxInclusive}
        onChange={(i, change: Partial<DocLine>) => setS((now) => editLine(now, i, change))}
        onRemove={(i) => setS((now) => removeLine(now, i))}
        error={lineFault && s.fault ? { ...lineFault, text: s.fault.text } : null}
      />

      <Field label="Notes">
        <textarea rows={2} placeholder={`Add a note or description for this ${kind.noun}...`} value={s.notes} onChange={(e) => setS((now) => ({ ...now, notes: e.target.value }))} />
      </Field>
      <Field label="Terms & Conditions">
        <textarea rows={3} placeholder="Printed under the document" value={s.terms} onChange={(e) => setS((now) => ({ ...now, terms: e.target.value }))} />
      </Field>

      {s.lines.length > 0 ? (
        <div className="card composer-totals">
          <TaxTotals lines={s.lines} inclusive={s.taxInclusive} interState={inter} />
        </div>
      ) : null}

      <div className="composer-save">
        <button type="button" disabled={s.busy || blocker !== null} onClick={() => void save()} aria-keyshortcuts="Control+S">
          {s.busy ? "Saving…" : saveLabel(kind)}
        </button>
        <span className="muted composer-shortcut">Ctrl+S saves</span>
        {blocker ? <p className="muted composer-blocker">{blocker}</p> : null}
      </div>

      <StillHere rows={queued.data} noun={kind.noun} />
    </section>
  );
}

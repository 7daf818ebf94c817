// The bill being made at the counter: customer, items, payment taken now, and
// "Save & issue", which hands the bill to the core in one call (it checks it,
// takes the number, queues the bill and its files and ends its draft). Every
// read is this computer's, except what an order's or a challan's service
// side adds while online. A bill the office refused comes back here to be
// corrected: it keeps its number and date, and "Send again" puts it in place
// of the refused one. Keyboard first: Ctrl+S, Ctrl+Enter, Esc, Enter to
// the next field, and a barcode scanned anywhere adds its item.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { CustomerCredit, CustomerRow, GodownRow, LocalDraft, OpenOrder, ProductRow, SalespersonRow } from "../../bridge/gen";
import { errorWords, useLoad } from "../../data";
import { isInterState, todayIso } from "../../format";
import { useBridge, useSession } from "../../session";
import { useConfirm } from "../../shell/ConfirmDialog";
import { useNav } from "../../shell/nav";
import { Attachments, Collapsible, DraftsMenu, ItemPicker, QuickCustomer, attachmentFile, canWriteRole, overCreditLimit, useScannerBurst } from "../doc-kit";
import { AddressesCard } from "./AddressesCard";
import {
  NO_ERRORS,
  addProduct,
  billFromChallan,
  billFromOrder,
  billTotals,
  clearLineError,
  clearSource,
  defaultGodownOf,
  draftTitle,
  dueFromCredit,
  duplicateLine,
  editLine,
  emptyBill,
  errorsFromField,
  hasErrors,
  hasWork,
  invoiceInputOf,
  issuedRefOf,
  keyAction,
  parseDraft,
  pickCustomer,
  productIdsOf,
  removeLine,
  setLineGodown,
  shortageQuestion,
  shortfalls,
  takeNewCustomer,
  validateBill,
  withBoundHints,
  type Banner,
  type BillErrors,
  type BillFrom,
  type FocusPlace,
  type LineErrors,
  type StockMap,
} from "./bill-model";
import { BillLines, type LineHandlers } from "./BillLines";
import { HeaderCard } from "./HeaderCard";
import { readChallan, readOrder } from "./sources";
import { TotalCard } from "./TotalCard";
import type { BState, Correcting, IssuedRef } from "./types";
import "./BillForm.css";

export interface BillEditorProps {
  // A bill to start from ("Duplicate"); none for an empty one.
  initial: BState | null;
  onIssued: (issued: IssuedRef) => void;
  // A refused bill reopened to be corrected, and where Esc leads back to.
  correcting?: Correcting | null;
  onBack?: () => void;
}

const NO_GODOWNS: readonly GodownRow[] = [];
const NO_SALESPERSONS: readonly SalespersonRow[] = [];
const NO_ORDERS: readonly OpenOrder[] = [];
const NO_DRAFTS: readonly LocalDraft[] = [];

const NOT_REGISTERED = "This computer is not registered with the server yet, so it cannot issue invoice numbers. Connect to the internet once and this clears.";

export function BillEditor({ initial, onIssued, correcting = null, onBack }: BillEditorProps) {
  const session = useSession();
  const { bridge } = useBridge();
  const nav = useNav();
  const { ask, dialog } = useConfirm();
  const today = todayIso();

  const [s, setS] = useState<BState>(() => initial ?? emptyBill(todayIso()));
  const [files, setFiles] = useState<File[]>([]);
  const [errors, setErrors] = useState<BillErrors>(NO_ERRORS);
  const [banner, setBanner] = useState<Banner | null>(null);
  const [busy, setBusy] = useState<null | "draft" | "issue">(null);
  const [quickCustomer, setQuickCustomer] = useState(false);
  const [notesOpen, setNotesOpen] = useState(() => (initial?.notes ?? "") !== "");
  const [termsOpen, setTermsOpen] = useState(() => (initial?.terms ?? "") !== "");
  const [billFrom, setBillFrom] = useState<BillFrom>(initial?.source?.kind ?? "none");
  const [challanText, setChallanText] = useState("");
  const [credit, setCredit] = useState<CustomerCredit | null>(null);
  // A reset or an opened draft starts the pickers and boxes afresh.
  const [formKey, setFormKey] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const itemBox = useRef<HTMLInputElement | null>(null);

  const online = session.online;
  const canWrite = canWriteRole(session.userRole);
  const series = session.seriesCode;

  // While the bill is being issued the form's lists are not read again: the
  // queue count its own save moves arrives just before the number, and
  // re-reading every list then (a bridge call and a redraw each, for a form
  // about to give way to the issued view) held the number back.
  const settled = busy !== "issue";
  const godownsRead = useLoad(["bill.godowns"], () => bridge.queries.listGodowns(), { enabled: settled });
  // A failed re-read keeps the list last read.
  const godowns = godownsRead.data ?? NO_GODOWNS;
  const several = godowns.length > 1;
  const salesRead = useLoad(["bill.salespersons"], () => bridge.queries.listSalespersons(), { enabled: settled });
  const salespersons = salesRead.error ? NO_SALESPERSONS : (salesRead.data ?? NO_SALESPERSONS);
  const ordersRead = useLoad(["bill.openOrders"], () => bridge.docLocal.openOrdersForChallan(), { enabled: settled });
  const orders = useMemo(() => (ordersRead.error ? NO_ORDERS : (ordersRead.data ?? NO_ORDERS).filter((o) => o.status !== "DRAFT")), [ordersRead.error, ordersRead.data]);
  const draftsRead = useLoad(["bill.drafts"], () => bridge.docLocal.listLocalDrafts({ kind: "bill" }), { enabled: settled });
  const drafts = draftsRead.data ?? NO_DRAFTS;
  const canBill = useLoad(["bill.canBillOffline", series], () => bridge.numbering.canBillOffline(), { enabled: settled });
  const preview = useLoad(["bill.numberPreview", series], () => bridge.numbering.preview(), { enabled: settled && !!series });
  const mayIssue = canBill.data === true;

  // The stock per warehouse of the items on the lines, read again when that set changes.
  const ids = productIdsOf(s.lines);
  const stockRead = useLoad(["bill.stock", ...ids], () => bridge.docLocal.stockByGodown({ productIds: ids }), { enabled: settled && ids.length > 0, keepLast: true });
  const lastStock = useRef<StockMap | undefined>(undefined);
  if (stockRead.data && !stockRead.error) lastStock.current = stockRead.data;
  const stock = lastStock.current;

  const totals = useMemo(() => billTotals(s), [s]);
  // A figure past its bound is marked as it is typed.
  const shownErrors = useMemo(() => withBoundHints(errors, s), [errors, s]);
  const interState = isInterState(session.companyStateCode, s.placeOfSupply);
  const overLimit = overCreditLimit(credit, totals.balanceDue);

  // What the handlers read: the form as it is now, whenever they run.
  const live = useRef({ s, files, godowns, stock, several, mayIssue, canWrite });
  live.current = { s, files, godowns, stock, several, mayIssue, canWrite };
  const busyNow = useRef(false);
  const issuing = useRef(false);

  // A new bill takes the default warehouse once the list is read.
  useEffect(() => {
    const list = godownsRead.data;
    if (list && list.length > 0) setS((now) => (now.godownId === "" ? { ...now, godownId: defaultGodownOf(list) } : now));
  }, [godownsRead.data]);

  // The customer's credit, read whenever the customer changes; a bill with no
  // due date gets one from the customer's credit days.
  const customerId = s.customer?.id ?? null;
  useEffect(() => {
    setCredit(null);
    if (customerId === null) return;
    let current = true;
    bridge.docLocal.customerCredit({ customerId }).then(
      (c) => {
        if (!current) return;
        setCredit(c);
        setS((now) => (now.customer?.id === customerId ? dueFromCredit(now, c, todayIso()) : now));
      },
      () => {
        if (current) setCredit(null);
      },
    );
    return () => {
      current = false;
    };
  }, [customerId, bridge]);

  // Leaving with work in hand asks first.
  useEffect(() => {
    nav.setGuard(() => !hasWork(live.current.s, live.current.files.length));
    return () => nav.setGuard(null);
  }, [nav]);

  const add = useCallback((p: ProductRow) => {
    setS((now) => addProduct(now, p));
    setErrors((e) => (e.items ? { ...e, items: undefined } : e));
  }, []);

  const lineHandlers = useMemo<LineHandlers>(
    () => ({
      edit: (key, change) => {
        setS((now) => editLine(now, key, change));
        const fields = Object.keys(change) as (keyof LineErrors)[];
        setErrors((e) => clearLineError(e, key, "quantity" in change ? [...fields, "serials"] : fields));
      },
      godown: (key, godownId) => {
        setS((now) => setLineGodown(now, key, godownId));
        setErrors((e) => clearLineError(e, key, ["serials"]));
      },
      duplicate: (key) => setS((now) => duplicateLine(now, key)),
      remove: (key) => {
        setS((now) => removeLine(now, key));
        setErrors((e) => clearLineError(e, key, ["quantity", "serials", "rate", "discountPercent", "gstRate"]));
      },
    }),
    [],
  );

  const pickCustomerNow = (c: CustomerRow | null) => {
    setS((now) => pickCustomer(now, c));
    if (c) setErrors((e) => ({ ...e, customer: undefined }));
  };

  // Once a customer is chosen the next thing typed or scanned is an item.
  useEffect(() => {
    if (customerId !== null) itemBox.current?.focus();
  }, [customerId]);

  // A scanner's burst anywhere but the item box (which takes its own) adds the
  // item. A bill from a challan takes no items beyond what went out.
  useScannerBurst((code) => {
    if (live.current.s.source?.kind === "challan" || busyNow.current || document.querySelector(".modal-backdrop")) return;
    bridge.queries.productByCode({ code }).then(
      (row) => (row ? add(row) : setBanner({ kind: "warn", text: `No item with the code ${code}.` })),
      (error: unknown) => setBanner({ kind: "bad", text: errorWords(error, `No item with the code ${code}.`).text }),
    );
  });

  const chooseBillFrom = (choice: BillFrom) => {
    setBillFrom(choice);
    if (choice === "none") setS(clearSource);
  };

  const pickOrder = async (order: OpenOrder | null) => {
    setBanner(null);
    if (!order) {
      setS(clearSource);
      return;
    }
    try {
      const read = await readOrder(bridge, order, online);
      setS((now) => billFromOrder(now, read.basis));
      setErrors(NO_ERRORS);
      setBanner(read.banner);
    } catch (error) {
      setBanner({ kind: "bad", text: errorWords(error, "Could not read the sale order.").text });
    }
  };

  const loadChallan = async () => {
    setBanner(null);
    try {
      const read = await readChallan(bridge, challanText, online);
      if (read.kind === "refused") {
        setBanner({ kind: "bad", text: read.text });
        return;
      }
      setS((now) => billFromChallan(now, read.challan, read.customer, read.lines));
      setErrors(NO_ERRORS);
      setChallanText("");
    } catch (error) {
      setBanner({ kind: "bad", text: errorWords(error, "Could not load the challan.").text });
    }
  };

  const saveDraft = async () => {
    if (busyNow.current || correcting) return;
    const now = live.current.s;
    if (!now.customer && now.lines.length === 0) {
      setBanner({ kind: "bad", text: "Nothing to keep yet." });
      return;
    }
    busyNow.current = true;
    setBusy("draft");
    try {
      await bridge.docLocal.saveLocalDraft({ kind: "bill", id: now.draftId, title: draftTitle(now, billTotals(now).grandTotal), data: now });
      draftsRead.reload();
      setBanner({ kind: "ok", text: "Draft kept on this computer. It takes no invoice number until you issue it." });
    } catch {
      // Nothing can be done about a local write that failed; the form keeps the bill.
    } finally {
      busyNow.current = false;
      setBusy(null);
    }
  };

  const openDraft = async (draft: LocalDraft) => {
    const now = live.current.s;
    if ((now.customer || now.lines.length > 0) && !(await ask("Replace what is on the form with this draft?"))) return;
    const back = parseDraft(draft.data, todayIso());
    if (!back) {
      setBanner({ kind: "bad", text: "That draft could not be read." });
      return;
    }
    setS(back);
    setBillFrom(back.source?.kind ?? "none");
    setBanner(null);
    setErrors(NO_ERRORS);
    setNotesOpen(back.notes !== "");
    setTermsOpen(back.terms !== "");
    setFormKey((k) => k + 1);
  };

  const deleteDraft = async (id: string) => {
    try {
      await bridge.docLocal.deleteLocalDraft({ id });
    } catch {
      // The list read again shows whether it went.
    }
    draftsRead.reload();
  };

  const cancel = async () => {
    if (busyNow.current) return;
    const now = live.current;
    if (correcting) {
      if (await ask("Leave without sending the correction? The bill stays refused.")) onBack?.();
      return;
    }
    if (hasWork(now.s, now.files.length) && !(await ask("Discard this bill? A kept draft stays in Drafts."))) return;
    setS(emptyBill(todayIso(), defaultGodownOf(live.current.godowns)));
    setFiles([]);
    setErrors(NO_ERRORS);
    setBanner(null);
    setBillFrom("none");
    setChallanText("");
    setNotesOpen(false);
    setTermsOpen(false);
    setFormKey((k) => k + 1);
  };

  // One issue at a time: a second Ctrl+Enter or click while one runs is ignored.
  const issue = async () => {
    if (issuing.current || busyNow.current) return;
    issuing.current = true;
    try {
      await issueNow();
    } finally {
      issuing.current = false;
    }
  };

  const issueNow = async () => {
    const { s: bill, files: attached, stock: stockNow, several: many, mayIssue: registered, canWrite: writer } = live.current;
    setBanner(null);
    if (!writer) {
      setBanner({ kind: "bad", text: "Your role can view bills but not raise them." });
      return;
    }
    if (!registered && !correcting) {
      setBanner({ kind: "bad", text: "This computer is not registered yet, so it cannot issue invoice numbers. Connect once and it clears." });
      return;
    }
    const found = validateBill(bill, todayIso());
    setErrors(found);
    if (hasErrors(found)) {
      setBanner({ kind: "bad", text: "Fix the marked fields to issue the bill." });
      return;
    }
    const short = shortfalls(bill, stockNow, many);
    if (short.length > 0 && !(await ask(shortageQuestion(short)))) return;
    busyNow.current = true;
    setBusy("issue");
    try {
      const attachments = await Promise.all(attached.map(attachmentFile));
      // The form goes with the bill, so a refusal can bring it back here as it was.
      const issued = correcting
        ? await bridge.records.correctInvoice({ requestId: correcting.requestId, bill: invoiceInputOf(bill), form: bill })
        : await bridge.records.issueInvoice({ bill: invoiceInputOf(bill), clientKey: bill.draftId, files: attachments, form: bill });
      // Applied within the wait: the files can go up now rather than after the next sync.
      if (issued.save.accepted && !issued.save.queuedOnly && attachments.length > 0) await bridge.docLocal.flushPendingAttachments().catch(() => 0);
      onIssued(issuedRefOf(bill, issued, billTotals(bill)));
    } catch (error) {
      const words = errorWords(error, "Could not save the bill.");
      const marked = errorsFromField(bill, words.field, words.text);
      if (marked) setErrors(marked);
      setBanner({ kind: "bad", text: marked ? "Fix the marked fields to issue the bill." : words.text });
    } finally {
      busyNow.current = false;
      setBusy(null);
    }
  };

  // The form's keys, wherever the focus is while the form is shown.
  const actions = useRef({ saveDraft, issue, cancel });
  actions.current = { saveDraft, issue, cancel };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const form = root.current;
      if (!form) return;
      const action = keyAction(
        { key: e.key, ctrl: e.ctrlKey, meta: e.metaKey, shift: e.shiftKey, alt: e.altKey, composing: e.isComposing },
        focusPlace(e.target, form),
      );
      if (action === null) return;
      if (action === "nextField") {
        if (e.defaultPrevented || !(e.target instanceof HTMLElement)) return;
        const next = nextField(form, e.target);
        if (next) {
          e.preventDefault();
          next.focus();
        }
        return;
      }
      e.preventDefault();
      if (action === "saveDraft") void actions.current.saveDraft();
      else if (action === "issue") void actions.current.issue();
      else void actions.current.cancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const source = s.source;
  const ready = !!s.customer && s.lines.length > 0 && (mayIssue || correcting !== null);
  const offline = online ? "" : " (offline)";
  const issueButton = {
    label: busy === "issue" ? (correcting ? "Sending…" : "Issuing…") : `${correcting ? "Send again" : "Save & issue"}${offline}`,
    disabled: busy !== null || !canWrite || !ready,
    hint: !ready
      ? "Needs a customer and at least one item"
      : correcting
        ? `Sends the corrected bill under ${correcting.invoiceNumber}`
        : "Takes the next number and issues the bill",
  };

  return (
    <div className="bill" ref={root}>
      <div className="bill-main" key={formKey}>
        <div className="bill-head">
          <h1>{correcting ? `Correct ${correcting.invoiceNumber}` : "New Bill"}</h1>
          {correcting ? <span className="chip bad">Refused</span> : <span className="chip draft">Not issued</span>}
          {drafts.length > 0 && !correcting ? (
            <div data-picker="">
              <DraftsMenu drafts={drafts} onOpen={(d) => void openDraft(d)} onDelete={(id) => void deleteDraft(id)} />
            </div>
          ) : null}
          <span className="bill-keys muted">{correcting ? "Ctrl+Enter send again · Esc back" : "Ctrl+S keep draft · Ctrl+Enter issue · Esc cancel"}</span>
        </div>
        {canBill.data === false ? (
          <p className="banner bad" role="alert">
            {NOT_REGISTERED}
          </p>
        ) : null}
        {banner ? (
          <p className={`banner ${banner.kind}`} role={banner.kind === "bad" ? "alert" : "status"}>
            {banner.text}
          </p>
        ) : null}

        <HeaderCard
          s={s}
          update={setS}
          today={today}
          numberPreview={correcting ? correcting.invoiceNumber : series ? (preview.data ?? "") : "Not registered yet"}
          correcting={correcting !== null}
          errors={shownErrors}
          online={online}
          godowns={godowns}
          salespersons={salespersons}
          orders={orders}
          interState={interState}
          grandTotal={totals.grandTotal}
          balanceDue={totals.balanceDue}
          credit={credit}
          overLimit={overLimit}
          billFrom={billFrom}
          onBillFrom={chooseBillFrom}
          onPickOrder={(o) => void pickOrder(o)}
          challanText={challanText}
          onChallanText={setChallanText}
          onLoadChallan={() => void loadChallan()}
          onChangeChallan={() => setS(clearSource)}
          onPickCustomer={pickCustomerNow}
          onNewCustomer={() => setQuickCustomer(true)}
        />

        {s.customer ? <AddressesCard s={s} update={setS} /> : null}

        <section className="card bill-card bill-items" aria-label="Items">
          <div className="bill-items-head">
            {source?.kind === "challan" ? (
              <p className="muted">{`From ${source.number}: the quantities and serials that went out. Rates and discounts can be changed.`}</p>
            ) : (
              <>
                <div className="bill-item-picker" data-picker="">
                  <ItemPicker inputRef={itemBox} onAdd={add} godownId={s.godownId} />
                </div>
                <button
                  type="button"
                  className="secondary"
                  onClick={() => {
                    itemBox.current?.focus();
                    itemBox.current?.select();
                  }}
                >
                  ▦ Scan barcode
                </button>
              </>
            )}
          </div>
          <BillLines s={s} godowns={godowns} stock={stock} errors={shownErrors} on={lineHandlers} />
        </section>

        <section className="card bill-card bill-extras" aria-label="Notes, terms and attachments">
          <Collapsible title="Notes" open={notesOpen} onToggle={() => setNotesOpen((o) => !o)} filled={s.notes.trim() !== ""}>
            <textarea aria-label="Notes" rows={2} placeholder="Printed on this invoice — optional" value={s.notes} onChange={(e) => setS((now) => ({ ...now, notes: e.target.value }))} />
          </Collapsible>
          <Collapsible title="Terms & Conditions" open={termsOpen} onToggle={() => setTermsOpen((o) => !o)} filled={s.terms.trim() !== ""}>
            <textarea
              aria-label="Terms & Conditions"
              rows={2}
              placeholder="Leave blank to print your company's default terms"
              value={s.terms}
              onChange={(e) => setS((now) => ({ ...now, terms: e.target.value }))}
            />
          </Collapsible>
          {/* A corrected bill keeps the files queued with it; new ones go on the issued view once it lands. */}
          {correcting ? null : <Attachments files={files} onChange={setFiles} online={online} hint="customer PO, delivery proof, photos" />}
        </section>
      </div>

      <aside className="bill-side">
        <TotalCard
          key={formKey}
          s={s}
          totals={totals}
          errors={shownErrors}
          interState={interState}
          setPaid={(paid) => setS((now) => ({ ...now, paid }))}
          setPayMode={(payMode) => setS((now) => ({ ...now, payMode }))}
          issue={issueButton}
          busy={busy !== null}
          onIssue={() => void issue()}
          onDraft={correcting ? null : () => void saveDraft()}
          onCancel={() => void cancel()}
          cancelLabel={correcting ? "Back" : "Cancel"}
        />
      </aside>

      {quickCustomer ? (
        <QuickCustomer
          onClose={() => setQuickCustomer(false)}
          onCreated={(c) => {
            setS((now) => takeNewCustomer(now, c));
            setErrors((e) => ({ ...e, customer: undefined }));
            setQuickCustomer(false);
          }}
        />
      ) : null}
      {dialog}
    </div>
  );
}

// ---- where the focus is, and the next field -----------------------------------

function kindOf(el: Element | null): FocusPlace["kind"] {
  if (el instanceof HTMLTextAreaElement) return "multiline";
  if (el instanceof HTMLSelectElement) return "choice";
  if (el instanceof HTMLButtonElement) return "button";
  if (el instanceof HTMLInputElement) {
    if (el.type === "checkbox" || el.type === "radio") return "tick";
    if (el.type === "button" || el.type === "submit" || el.type === "reset") return "button";
    return "text";
  }
  return "other";
}

function focusPlace(target: EventTarget | null, form: HTMLElement): FocusPlace {
  const el = target instanceof Element ? target : null;
  let within: FocusPlace["within"] = "outside";
  if (el && form.contains(el)) within = el.closest("[data-picker]") ? "picker" : el.closest("[data-serials]") ? "serials" : "form";
  return { kind: kindOf(el), within, modalOpen: document.querySelector(".modal-backdrop") !== null };
}

// The next enabled text box or choice of the form, in the order they appear
// (tick boxes and read-only boxes are passed over); none after the last.
function nextField(form: HTMLElement, from: HTMLElement): HTMLElement | null {
  const fields = Array.from(form.querySelectorAll<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>("input, select, textarea")).filter(
    (el) =>
      el === from ||
      (!el.disabled &&
        !(el instanceof HTMLInputElement && (el.readOnly || ["checkbox", "radio", "hidden", "file", "button", "submit", "reset"].includes(el.type))) &&
        !(el instanceof HTMLTextAreaElement && el.readOnly) &&
        el.tabIndex >= 0),
  );
  const at = fields.indexOf(from as HTMLInputElement);
  return at < 0 ? null : (fields[at + 1] ?? null);
}

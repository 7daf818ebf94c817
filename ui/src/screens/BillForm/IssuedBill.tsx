// The bill once issued: it follows the bill to the service (where it is
// every two seconds, and at once when the queue or the last sync moves),
// reads the service's own view of it once it has landed, and offers what can
// be done next. Everything that talks to the service needs the line and a
// bill that has reached it; one such action runs at a time.
import { useEffect, useRef, useState } from "react";
import type { BridgeClient } from "../../bridge/client";
import type { AuditRow, DocFile, DocSyncState, InvoiceDetail } from "../../bridge/gen";
import { errorWords, useLoad, useNow } from "../../data";
import { money } from "../../format";
import { useBridge, useSession } from "../../session";
import { useConfirm } from "../../shell/ConfirmDialog";
import { useNav } from "../../shell/nav";
import { useWindows } from "../../shell/windows";
import { BlockerNote, StatusChip, useCancelDialog, useLifecycle, usePrompt } from "../../status";
import { base64ToBytes, canWriteRole } from "../doc-kit";
import { SNIFF_BYTES, isPdfBytes } from "../doc-kit/files";
import { PDF_FAILED } from "../Invoices/invoices-model";
import { ActivityCard, FilesCard, LinkedCard } from "./IssuedCards";
import { IssuedPdf } from "./IssuedPdf";
import {
  CANCEL_BODY,
  FOLLOW_MS,
  UNSAFE_WHATSAPP,
  WHATSAPP_WINDOW,
  actionRow,
  activityView,
  canCorrect,
  amendQuestion,
  amendedText,
  conflictsBanner,
  creditNotePath,
  customerEmail,
  detailFailureText,
  emailedText,
  figures,
  fullBillPath,
  linkedView,
  recordIdOf,
  refusedBanner,
  statusLabel,
  submitText,
  syncChip,
  waitingBanner,
  whatsappOutcome,
  type ActionKey,
  type Message,
} from "./issued-model";
import type { BState, IssuedRef } from "./types";
import "./IssuedBill.css";

export interface IssuedBillProps {
  issued: IssuedRef;
  onNew: () => void;
  onDuplicate: (snapshot: BState) => void;
  // Reopen the refused bill on the form, to send it again under its number.
  onCorrect: () => void;
}

const NOT_TRIED: DocSyncState = { state: "local" };
const COULD_NOT = "Could not do that.";

interface ServiceView {
  detail: InvoiceDetail;
  audit: AuditRow[];
  files: DocFile[];
}

// The detail, the audit rows and the file list together; only the detail's
// failure counts, the other two are simply empty when they fail.
async function readServiceView(bridge: BridgeClient["bridge"], id: string): Promise<ServiceView> {
  const [detail, audit, files] = await Promise.all([
    bridge.invoices.detail({ id }),
    bridge.invoices.audit({ id }).catch(() => []),
    bridge.files.list({ ownerType: "INVOICE", ownerId: id }).catch(() => []),
  ]);
  return { detail, audit: Array.isArray(audit) ? audit : [], files: Array.isArray(files) ? files : [] };
}

export function IssuedBill({ issued, onNew, onDuplicate, onCorrect }: IssuedBillProps) {
  const { bridge } = useBridge();
  const session = useSession();
  const { online, pushing, syncing, nextRetryAt } = session;
  const nav = useNav();
  const windows = useWindows();
  const prompt = usePrompt();
  const confirm = useConfirm();
  const role = session.userRole;
  const { requestId, invoiceNumber } = issued;

  // Where the bill has got to, and its files still waiting here. A failed
  // read keeps the last state and shows no waiting files.
  const sync = useLoad(["issued", "syncState", requestId], () => bridge.docLocal.docSyncState({ requestId }), { every: FOLLOW_MS });
  const pending = useLoad(["issued", "waitingFiles", requestId], () => bridge.docLocal.listPendingAttachments({ requestId }), {
    every: FOLLOW_MS,
  });
  // A push answered: where the bill got to is read at once, not at the next tick.
  const wasPushing = useRef(pushing);
  useEffect(() => {
    if (wasPushing.current && !pushing) sync.reload();
    wasPushing.current = pushing;
  }, [pushing]);
  // The wait for the next try counts down while one is due.
  const clockNow = useNow(1000, nextRetryAt !== null);
  const state = sync.data ?? NOT_TRIED;
  const waiting = pending.error || !pending.data ? [] : pending.data;
  const recordId = recordIdOf(state);
  const onServer = recordId !== null;
  const canAsk = onServer && online;

  // The service's view: read when the bill lands, when the line comes back,
  // when the number of waiting files changes (uploaded files then show in
  // the service's list) and after every action; never behind the screen's
  // back. The last answer stays on show while the line is down.
  const service = useLoad(["issued", "serviceView", recordId, waiting.length], () => readServiceView(bridge, recordId ?? ""), {
    enabled: canAsk,
    once: true,
    keepLast: true,
  });
  const reloadService = () => {
    if (canAsk) service.reload();
  };
  const wasOnline = useRef(online);
  useEffect(() => {
    if (wasOnline.current === online) return;
    wasOnline.current = online;
    if (online && recordId !== null) service.reload();
    // Only a change of the line re-reads here; the key covers the rest.
  }, [online]);
  const detail = service.data?.detail ?? null;
  const audit = service.data?.audit ?? null;
  const serverFiles = service.data?.files ?? [];

  const lifecycle = useLifecycle("sales-invoice", recordId, online, [detail?.status, detail?.amountPaid]);

  const [busy, setBusy] = useState<ActionKey | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [pdf, setPdf] = useState<Uint8Array<ArrayBuffer> | null>(null);
  const rowBusy: ActionKey | null = busy ?? (lifecycle.busy === "cancel" ? "cancel" : null);
  // Read by the keyboard shortcut and by an action started before the last drawing.
  const correctable = canCorrect(state, issued) && canWriteRole(role);
  const now = useRef({ rowBusy, recordId, correctable });
  now.current = { rowBusy, recordId, correctable };
  const running = useRef(false);

  const f = figures(issued, detail);

  // One action of the row: busy, message cleared, the work, the service's
  // view read again, busy ended. The work gives the message to show, if any.
  const run = async (key: ActionKey, work: (id: string) => Promise<Message | null>) => {
    const id = now.current.recordId;
    if (id === null || running.current || now.current.rowBusy !== null) return;
    running.current = true;
    setBusy(key);
    setMessage(null);
    try {
      const said = await work(id);
      if (said) setMessage(said);
    } catch (e) {
      setMessage({ kind: "bad", text: errorWords(e, COULD_NOT).text });
    } finally {
      reloadService();
      running.current = false;
      setBusy(null);
    }
  };

  const showPdf = async (id: string): Promise<Message | null> => {
    const answer = await bridge.invoices.pdf({ id });
    const bytes = base64ToBytes(answer.base64);
    // Only a real PDF is shown or saved as the bill.
    if (!isPdfBytes(bytes.subarray(0, SNIFF_BYTES))) return { kind: "bad", text: PDF_FAILED };
    setPdf(bytes);
    return null;
  };

  const email = async (id: string): Promise<Message | null> => {
    const known = customerEmail(detail);
    const typed = known === null ? await prompt.ask({ title: "Email the invoice to:", label: "E-mail address", confirmLabel: "Send" }) : null;
    const to = known ?? typed;
    if (!to) return null;
    await bridge.invoices.sendEmail(typed ? { id, to: typed } : { id });
    return { kind: "ok", text: emailedText(to) };
  };

  const whatsapp = async (id: string): Promise<Message | null> => {
    const outcome = whatsappOutcome(await bridge.invoices.whatsapp({ id }));
    switch (outcome.kind) {
      case "sent":
        return { kind: "ok", text: "Sent on WhatsApp." };
      case "unsafe":
        return { kind: "bad", text: UNSAFE_WHATSAPP };
      case "nothing":
        return null;
      case "open":
        if (windows) await windows.openReplacing({ ...WHATSAPP_WINDOW, url: outcome.url }, "Could not open the WhatsApp window");
        else console.error("Could not open the WhatsApp window");
        return { kind: "ok", text: "WhatsApp opened with the bill link — press Send there." };
    }
  };

  const submit = async (): Promise<Message | null> => ({ kind: "ok", text: submitText(await lifecycle.run("submit")) });

  const amend = async (): Promise<Message | null> => {
    if (!(await confirm.ask(amendQuestion(invoiceNumber)))) return null;
    const result = await lifecycle.run("amend");
    setMessage({ kind: "ok", text: amendedText(result.name) });
    nav.go(fullBillPath(result.id));
    return null;
  };

  const cancel = useCancelDialog(lifecycle, {
    label: "Cancel bill",
    noun: invoiceNumber,
    body: CANCEL_BODY,
    onDone: () => {
      setMessage({ kind: "ok", text: "The bill is cancelled." });
      reloadService();
    },
    onFail: (text) => setMessage({ kind: "bad", text }),
  });

  const press = (key: ActionKey) => {
    switch (key) {
      case "pdf":
        return void run("pdf", showPdf);
      case "email":
        return void run("email", email);
      case "whatsapp":
        return void run("whatsapp", whatsapp);
      case "submit":
        return void run("submit", submit);
      case "amend":
        return void run("amend", amend);
      case "cancel":
        return cancel.open();
      case "payment":
        return nav.go("/payments-in");
      case "credit":
        return recordId !== null && nav.go(creditNotePath(recordId));
      case "full":
        return recordId !== null && nav.go(fullBillPath(recordId));
      case "duplicate":
        return onDuplicate(issued.snapshot);
      case "correct":
        return onCorrect();
    }
  };

  // Ctrl+P (Cmd+P) opens the PDF once the bill has its id on the service;
  // Ctrl+E (Cmd+E) reopens a refused bill to correct it.
  const pressPdf = useRef(() => {});
  pressPdf.current = () => void run("pdf", showPdf);
  const pressCorrect = useRef(onCorrect);
  pressCorrect.current = onCorrect;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
      const key = e.key.toLowerCase();
      if (key === "e" && now.current.correctable && now.current.rowBusy === null && !document.querySelector(".modal-backdrop")) {
        e.preventDefault();
        pressCorrect.current();
        return;
      }
      if (key !== "p" || now.current.recordId === null) return;
      e.preventDefault();
      pressPdf.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const chip = syncChip(state, issued);
  const refused = refusedBanner(state, issued);
  const onItsWay = waitingBanner(state, issued, { online, pushing, syncing, nextRetryAt }, clockNow);
  const conflicts = conflictsBanner(detail);
  const failure = canAsk && service.error ? detailFailureText(service.error) : null;
  const shown = message ?? (failure !== null ? ({ kind: "bad", text: failure } as const) : null);
  const actions = actionRow({ correctable, online, onServer, busy: rowBusy, role, status: f.status, balance: f.balance, lifecycle: lifecycle.state });

  return (
    <section className="issued" aria-label={`Bill ${invoiceNumber}`}>
      <header className="issued-head">
        <h1>{invoiceNumber}</h1>
        <StatusChip status={f.status}>{statusLabel(f.status)}</StatusChip>
        <span className={`chip ${chip.tone}`}>{chip.text}</span>
        <span className="issued-spacer" />
        <button type="button" onClick={onNew}>
          + New bill
        </button>
      </header>

      {shown ? (
        <p className={`banner ${shown.kind}`} role={shown.kind === "bad" ? "alert" : "status"}>
          {shown.text}
        </p>
      ) : null}
      {refused !== null ? (
        <div className="banner bad issued-refused">
          <span>{refused}</span>{" "}
          <button type="button" className="link" onClick={() => nav.go("/__queue")}>
            Open Sync
          </button>
        </div>
      ) : null}
      {onItsWay !== null ? <p className="banner warn">{onItsWay}</p> : null}
      {conflicts !== null ? <p className="banner warn">{conflicts}</p> : null}

      <dl className="issued-summary">
        <div>
          <dt>Customer</dt>
          <dd>{issued.customerName}</dd>
        </div>
        <div>
          <dt>Total</dt>
          <dd className="num">{money(f.total)}</dd>
        </div>
        <div>
          <dt>Paid</dt>
          <dd className="num">{money(f.paid)}</dd>
        </div>
        <div>
          <dt>Balance</dt>
          <dd className={`num ${f.balance > 0 ? "issued-owed" : "issued-settled"}`}>{money(f.balance)}</dd>
        </div>
        {f.due !== null ? (
          <div>
            <dt>Due</dt>
            <dd>{f.due}</dd>
          </div>
        ) : null}
      </dl>

      <div className="issued-actions">
        {actions.map((a) => (
          <button
            key={a.key}
            type="button"
            className={a.style === "primary" ? undefined : a.style}
            disabled={a.disabled}
            title={a.title}
            aria-keyshortcuts={a.key === "correct" ? "Control+E" : a.key === "pdf" ? "Control+P" : undefined}
            onClick={() => press(a.key)}
          >
            {a.label}
          </button>
        ))}
      </div>
      {online ? <BlockerNote state={lifecycle.state} /> : onServer ? <BlockerNote state={null} offline /> : null}
      {f.status === "DRAFT" ? <p className="muted">Draft — not yet issued. No payment can be recorded against it until it is submitted.</p> : null}

      <div className="issued-cards">
        <LinkedCard view={linkedView(detail, onServer)} open={(path) => nav.go(path)} />
        <ActivityCard view={activityView(audit, detail !== null)} />
      </div>
      <FilesCard waiting={waiting} onServer={serverFiles} addTo={canAsk ? recordId : null} landed={onServer} onAdded={reloadService} />

      {pdf ? <IssuedPdf invoiceNumber={invoiceNumber} bytes={pdf} onClose={() => setPdf(null)} /> : null}
      {prompt.dialog}
      {confirm.dialog}
      {cancel.dialog}
    </section>
  );
}

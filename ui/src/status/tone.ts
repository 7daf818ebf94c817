// Every status text gets a colour tone by the same rules as the service's web
// app, so a document reads the same on the desk and at the till.

export type StatusTone = "neutral" | "success" | "info" | "warning" | "danger";

// The status chip's class for each tone (grey, green, accent, amber, red).
export type StatusChipClass = "draft" | "ok" | "plain" | "warn" | "bad";

const CHIP: Record<StatusTone, StatusChipClass> = {
  neutral: "draft",
  success: "ok",
  info: "plain",
  warning: "warn",
  danger: "bad",
};

type Rule = { tone: StatusTone; test: "equals" | "contains"; words: readonly string[] };

// The first rule that applies wins; the order matters (a part-paid document is
// never drawn done, and OVERDUE is a warning before CANCEL-like words).
// PART_PAID contains none of PARTIAL, PARTLY or UNPAID, so it is named on its
// own; otherwise the rule on PAID would draw a part-paid bill as settled.
const RULES: readonly Rule[] = [
  { tone: "danger", test: "equals", words: ["ABSENT"] },
  { tone: "success", test: "equals", words: ["PRESENT"] },
  { tone: "warning", test: "contains", words: ["PARTIAL", "PARTLY", "PART_PAID", "UNPAID"] },
  { tone: "neutral", test: "contains", words: ["INACTIVE"] },
  {
    tone: "success",
    test: "contains",
    words: ["PAID", "ACCEPTED", "DELIVERED", "RECEIVED", "COMPLETED", "CONVERTED", "APPROVED", "CONFIRMED", "ACTIVE"],
  },
  { tone: "warning", test: "contains", words: ["PENDING", "SENT", "OPEN", "IN_PROGRESS", "ISSUED", "DUE"] },
  { tone: "danger", test: "contains", words: ["CANCEL", "REJECT", "EXPIRED", "VOID", "FAILED", "RETURN"] },
  { tone: "neutral", test: "contains", words: ["DRAFT"] },
  {
    tone: "success",
    test: "equals",
    words: ["ATTENDED", "WORK_FROM_HOME", "SUCCESS", "DONE", "RESOLVED", "PUBLISHED", "PASSED", "VERIFIED", "WON"],
  },
  {
    tone: "warning",
    test: "equals",
    words: ["LATE", "HALF_DAY", "ON_LEAVE", "ON_HOLD", "PAUSED", "GRACE_PERIOD", "NOTICE_ISSUED", "SELF_REVIEW", "SELF_SUBMITTED", "RESIGNED"],
  },
  { tone: "danger", test: "equals", words: ["LOST", "BOUNCED", "REVOKED", "TERMINATED", "SUSPENDED", "BLOCKED", "DECLINED", "DAMAGED"] },
  {
    tone: "neutral",
    test: "equals",
    words: ["CLOSED", "ARCHIVED", "WITHDRAWN", "EXITED", "HOLIDAY", "PLANNED", "GOALS_SET", "SKIPPED", "DISABLED"],
  },
];

// "part paid", "Part-Paid" and " PART_PAID " all read as PART_PAID.
export const normaliseStatus = (status: string): string => status.trim().toUpperCase().replace(/[\s-]+/g, "_");

// A number is a docstatus (1 submitted, 2 cancelled, anything else draft);
// text goes through the rules; nothing is neutral.
export function statusToneOf(status: string | number | null | undefined): StatusTone {
  if (typeof status === "number") return status === 1 ? "success" : status === 2 ? "danger" : "neutral";
  const s = normaliseStatus(status ?? "");
  if (s === "") return "neutral";
  for (const rule of RULES) {
    const hit = rule.test === "equals" ? rule.words.includes(s) : rule.words.some((w) => s.includes(w));
    if (hit) return rule.tone;
  }
  return "info";
}

export const statusClass = (status: string | number | null | undefined): StatusChipClass => CHIP[statusToneOf(status)];

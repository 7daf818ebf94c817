// @vitest-environment node
import { describe, expect, it } from "vitest";
import { LIFECYCLE_OFFLINE, blockerNoteText, lifecycleBlocked, lifecycleCan, statusClass, statusToneOf, type LifecycleState } from "./index";
import { readFileSync } from "node:fs";

describe("statusToneOf", () => {
  it.each<[string | number | null | undefined, string]>([
    ["PARTIALLY_PAID", "warning"],
    ["part paid", "warning"], // never drawn done
    ["PART_PAID", "warning"],
    ["Partly-Paid", "warning"],
    ["PAID", "success"],
    ["UNPAID", "warning"],
    ["SENT", "warning"],
    ["DRAFT", "neutral"],
    ["CANCELLED", "danger"],
    ["RETURNED", "danger"],
    ["INACTIVE", "neutral"], // before the rule on ACTIVE
    ["ACTIVE", "success"],
    ["OVERDUE", "warning"], // DUE is tested before the danger words
    ["in-progress", "warning"],
    ["  in   progress ", "warning"],
    ["", "neutral"],
    ["   ", "neutral"],
    [null, "neutral"],
    ["SOMETHING ELSE", "info"],
    ["ABSENT", "danger"],
    ["PRESENT", "success"],
    ["WON", "success"],
    ["WONT", "info"], // an equality rule, not a containment
    ["on hold", "warning"],
    ["work from home", "success"],
    ["BLOCKED", "danger"],
    ["CLOSED", "neutral"],
    ["DRAFT_CANCELLED", "danger"], // CANCEL is tested before DRAFT
    [1, "success"],
    [2, "danger"],
    [0, "neutral"],
    [7, "neutral"],
  ])("%j → %s", (status, tone) => expect(statusToneOf(status)).toBe(tone));

  it("gives each tone its chip", () => {
    const chips = [0, "PAID", "whatever", "PENDING", 2].map(statusClass);
    expect(chips).toEqual(["draft", "ok", "plain", "warn", "bad"]);
  });
});

const STATE: LifecycleState = {
  id: "SINV-1",
  name: "INV-2026-A1-7",
  status: "UNPAID",
  docstatus: 1,
  amendedFrom: null,
  actions: ["submit", "amend"],
  cancelBlockedBy: "A payment is linked to this bill.",
  blockers: [],
  periodClosed: null,
};

describe("lifecycle flags and the blocker note's text", () => {
  it.each<[string, Partial<LifecycleState>, boolean, string | null]>([
    ["a blocked cancel", {}, true, "A payment is linked to this bill."],
    ["cancel allowed: the blocker is stale", { actions: ["cancel"] }, false, "A payment is linked to this bill."],
    ["cancelled, with a stale blocker", { docstatus: 2 }, false, null],
    ["no blocker", { cancelBlockedBy: null }, false, null],
    ["an empty blocker", { cancelBlockedBy: "" }, false, null],
    ["period only", { cancelBlockedBy: null, periodClosed: "The period is closed." }, false, "The period is closed."],
    ["period equal to the blocker", { periodClosed: "A payment is linked to this bill." }, true, "A payment is linked to this bill."],
    ["both", { periodClosed: "The period is closed." }, true, "A payment is linked to this bill. The period is closed."],
    ["cancelled in a closed period", { docstatus: 2, periodClosed: "The period is closed." }, false, "The period is closed."],
  ])("%s", (_, change, blocked, text) => {
    const state = { ...STATE, ...change };
    expect(lifecycleBlocked(state)).toBe(blocked);
    expect(blockerNoteText(state)).toBe(text);
  });

  it("knows nothing without a state", () => {
    expect(lifecycleCan(null, "submit")).toBe(false);
    expect(lifecycleBlocked(null)).toBe(false);
    expect(blockerNoteText(undefined)).toBeNull();
    expect(lifecycleCan(STATE, "amend")).toBe(true);
    expect(lifecycleCan(STATE, "cancel")).toBe(false);
  });

  it("says offline in the core's words", () => {
    const header = readFileSync(new URL("../../../core/session/lifecycle.h", import.meta.url), "utf8");
    const quoted = /LIFECYCLE_OFFLINE =\s*"((?:[^"\\]|\\.)*)"/.exec(header)?.[1];
    const core = JSON.parse(`"${quoted}"`) as string;
    expect(LIFECYCLE_OFFLINE).toBe(core);
    expect(LIFECYCLE_OFFLINE).toBe("Needs the internet — submit, cancel and amend are decided by the office server.");
  });
});

// @vitest-environment node
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  INDIAN_STATES,
  ago,
  isPastDue,
  localDate,
  localDateTime,
  todayIso,
  docTotals,
  gstSplit,
  isInterState,
  lineMath,
  money,
  plainDecimal,
  qty,
  count,
  counted,
  roundHalfUp,
  roundMoney,
  rupeesInWords,
  stateLabel,
  stateName,
  type LineFigures,
} from "./index";
import { roundedText } from "./decimal";

// The case table the core's tests run too, so both sides agree to the paisa.
const TABLE = JSON.parse(readFileSync(new URL("../../../tests/vectors/arithmetic.json", import.meta.url), "utf8")) as Record<
  string,
  unknown
>;

function section<T>(name: string): T[] {
  const cases = TABLE[name];
  // An empty section would let its test pass without checking anything.
  if (!Array.isArray(cases) || cases.length === 0) throw new Error(`no cases under ${name}`);
  return cases as T[];
}

// The table writes a number that is not a number as the text "NaN".
const num = (v: number | "NaN"): number => (v === "NaN" ? Number.NaN : v);
const EPS = 1e-9;
const near = (got: Record<string, number>, want: Record<string, number>) => {
  for (const [key, value] of Object.entries(want)) expect(got[key], key).toBeCloseTo(value, 9);
  expect(Object.keys(got).sort()).toEqual(Object.keys(want).sort());
};

type Valued<T> = { value: number | "NaN"; expected: T };

const RUN: Record<string, () => void> = {
  roundHalfUp() {
    for (const c of section<{ value: number; decimals: number; expected: number }>("roundHalfUp")) {
      expect(roundHalfUp(c.value, c.decimals), JSON.stringify(c)).toBe(c.expected);
      if (c.decimals === 2) expect(roundMoney(c.value), JSON.stringify(c)).toBe(c.expected);
    }
  },
  lineMath() {
    for (const c of section<{ name: string; line: LineFigures; inclusive: boolean; expected: Record<string, number> }>("lineMath")) {
      near({ ...lineMath(c.line, c.inclusive) }, c.expected);
    }
  },
  docTotals() {
    for (const c of section<{ lines: LineFigures[]; inclusive: boolean; expected: Record<string, number> }>("docTotals")) {
      near({ ...docTotals(c.lines, c.inclusive) }, c.expected);
    }
  },
  isInterState() {
    for (const c of section<{ companyState: string | null; placeOfSupply: string; expected: boolean | null }>("isInterState")) {
      expect(isInterState(c.companyState, c.placeOfSupply), JSON.stringify(c)).toBe(c.expected);
    }
  },
  gstSplit() {
    for (const c of section<{ tax: number; interState: boolean | null; rows: { label: string; amount: string }[] }>("gstSplit")) {
      const rows = gstSplit(c.tax, c.interState).map((r) => ({ label: r.label, amount: money(r.amount) }));
      expect(rows, JSON.stringify(c)).toEqual(c.rows);
    }
  },
  money() {
    for (const c of section<Valued<string>>("money")) expect(money(num(c.value)), String(c.value)).toBe(c.expected);
  },
  qty() {
    for (const c of section<Valued<string>>("qty")) expect(qty(num(c.value)), String(c.value)).toBe(c.expected);
  },
  ago() {
    for (const c of section<{ now: string; at: string | null; expected: string }>("ago")) {
      expect(ago(c.at, new Date(c.now)), JSON.stringify(c)).toBe(c.expected);
    }
  },
  rupeesInWords() {
    for (const c of section<Valued<string>>("rupeesInWords")) expect(rupeesInWords(num(c.value)), String(c.value)).toBe(c.expected);
  },
  stateLabel() {
    for (const c of section<{ state: { code: string; name: string }; expected: string }>("stateLabel")) {
      expect(stateLabel(c.state)).toBe(c.expected);
    }
  },
};

describe("the shared case table", () => {
  it("has a runner for every section, so no section is silently skipped", () => {
    // The bill's totals are run by the bill form's own tests, beside the function they check.
    const elsewhere = new Set(["billTotals"]);
    expect(Object.keys(TABLE).filter((k) => !k.startsWith("_") && !elsewhere.has(k)).sort()).toEqual(Object.keys(RUN).sort());
  });
  it.each(Object.keys(RUN))("%s", (name) => RUN[name]!());
});

describe("decimal rounding", () => {
  it("writes exponent forms out in full", () => {
    const cases: [number, string][] = [
      [1e-7, "0.0000001"],
      [-2.5e-8, "-0.000000025"],
      [1.5e-7, "0.00000015"],
      [1e21, "1000000000000000000000"],
      [1.25e22, "12500000000000000000000"],
      [123.456, "123.456"],
      [-0, "0"],
    ];
    for (const [value, text] of cases) expect(plainDecimal(value), String(value)).toBe(text);
  });

  it("agrees with whole-number arithmetic on the written decimal, for both half rules", () => {
    // A small deterministic generator: the same cases on every run.
    let seed = 20261215;
    const next = (n: number) => {
      // mulberry32
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
    };
    const format = (units: bigint, decimals: number) => {
      const neg = units < 0n;
      const digits = (neg ? -units : units).toString().padStart(decimals + 1, "0");
      const body = decimals ? `${digits.slice(0, -decimals)}.${digits.slice(-decimals)}` : digits;
      return neg && units !== 0n ? `-${body}` : body;
    };
    const wrong: string[] = [];
    for (let i = 0; i < 3000; i++) {
      const negative = next(2) === 1;
      const whole = String(next(10 ** next(8)));
      // Many fractions end in 5 or 9s, where halves and carries happen.
      const tail = ["5", "95", "995", "49", "50", String(next(10))][next(6)]!;
      const fraction = (String(next(1000)).padStart(next(4), "0") + tail).slice(0, 7);
      const text = `${negative ? "-" : ""}${whole}.${fraction}`;
      const value = Number(text);
      const decimals = next(4);
      const scale = 10n ** BigInt(fraction.length);
      const exact = BigInt(whole + fraction) * (negative ? -1n : 1n); // value × scale
      const step = scale / 10n ** BigInt(Math.min(decimals, fraction.length));
      const floor = exact >= 0n ? exact / step : -((-exact + step - 1n) / step); // towards -∞
      const upUnits = floor + (2n * (exact - floor * step) >= step ? 1n : 0n);
      const abs = negative ? -exact : exact;
      const awayAbs = abs / step + (2n * (abs % step) >= step ? 1n : 0n);
      const awayUnits = negative ? -awayAbs : awayAbs;
      const shown = Math.min(decimals, fraction.length);
      const pad = (t: string) => (shown < decimals ? (t.includes(".") ? t : `${t}.`) + "0".repeat(decimals - shown) : t);
      const up = roundedText(value, decimals, "up");
      const away = roundedText(value, decimals, "awayFromZero");
      if (up !== pad(format(upUnits, shown))) wrong.push(`up: ${text} to ${decimals} gave ${up}`);
      if (away !== pad(format(awayUnits, shown))) wrong.push(`away: ${text} to ${decimals} gave ${away}`);
      if (Object.is(roundHalfUp(value, decimals), -0)) wrong.push(`-0 from ${text}`);
    }
    expect(wrong.slice(0, 10)).toEqual([]);
  });

  it("passes values that are not finite through", () => {
    expect(roundHalfUp(Number.NaN, 2)).toBeNaN();
    expect(roundHalfUp(Number.POSITIVE_INFINITY, 2)).toBe(Number.POSITIVE_INFINITY);
    expect(money(Number.NEGATIVE_INFINITY)).toBe("₹0.00");
    expect(money(null)).toBe("₹0.00");
    expect(qty(undefined)).toBe("0");
  });
});

describe("counted", () => {
  it.each<[number, string, string | undefined, string]>([
    [1, "line", undefined, "1 line"],
    [0, "line", undefined, "0 lines"],
    [2, "line", undefined, "2 lines"],
    [1200, "bill", undefined, "1,200 bills"],
    [1, "entry", "entries", "1 entry"],
    [3, "entry", "entries", "3 entries"],
  ])("%i %s", (n, one, many, shown) => {
    expect(counted(n, one, many)).toBe(shown);
  });
});

describe("count", () => {
  it.each<[number | null, string]>([
    [0, "0"],
    [999, "999"],
    [1000, "1,000"],
    [412300, "4,12,300"],
    [11501807, "1,15,01,807"],
    [-2500, "-2,500"],
    [12.9, "12"],
    [null, "0"],
    [Number.NaN, "0"],
  ])("%s → %s", (value, shown) => {
    expect(count(value)).toBe(shown);
  });
});

describe("arithmetic", () => {
  it("prices exclusively unless told the rates include GST", () => {
    expect(lineMath({ quantity: 1, rate: 100, discountPercent: 0, gstRate: 18 }).total).toBeCloseTo(118, 9);
    expect(docTotals([{ quantity: 1, rate: 100, discountPercent: 0, gstRate: 18 }]).total).toBeCloseTo(118, 9);
  });

  it("keeps exclusive sub + disc equal to the sum of the gross amounts", () => {
    const lines: LineFigures[] = [
      { quantity: 2.5, rate: 99.99, discountPercent: 12.5, gstRate: 28 },
      { quantity: 7, rate: 13.3, discountPercent: 3, gstRate: 5 },
    ];
    const t = docTotals(lines);
    const gross = lines.reduce((s, l) => s + lineMath(l).gross, 0);
    expect(Math.abs(t.sub + t.disc - gross)).toBeLessThan(EPS);
  });
});

describe("amounts in words", () => {
  it.each([
    [Number.NaN, "Rupees Zero Only"],
    [Number.POSITIVE_INFINITY, "Rupees Zero Only"],
    [-0.004, "Rupees Zero Only"], // nothing left after rounding: no "Minus"
    [-0.005, "Minus Rupees Zero and One Paise Only"],
    [1.005, "Rupees One and One Paise Only"],
    [99999999.99, "Rupees Nine Crore Ninety-Nine Lakh Ninety-Nine Thousand Nine Hundred Ninety-Nine and Ninety-Nine Paise Only"],
    [12345678900, "Rupees One Thousand Two Hundred Thirty-Four Crore Fifty-Six Lakh Seventy-Eight Thousand Nine Hundred Only"],
    [70, "Rupees Seventy Only"],
    [115, "Rupees One Hundred Fifteen Only"],
  ])("%s", (value, words) => expect(rupeesInWords(value)).toBe(words));
});

describe("ago", () => {
  afterEach(() => vi.useRealTimers());

  it("reads the clock when no instant is given for now", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-15T06:30:00.000Z"));
    expect(ago("2026-12-15T04:30:00.000Z")).toBe("2 hr ago");
  });

  it("says never for an empty or unreadable instant", () => {
    for (const at of ["", "not a time", undefined]) expect(ago(at, 0)).toBe("never");
  });
});

describe("states", () => {
  it("are the core's codes and names, in the core's order", () => {
    const header = readFileSync(new URL("../../../core/records/arithmetic.h", import.meta.url), "utf8");
    const core = [...header.matchAll(/\{"(\d\d)", "([^"]+)"\}/g)].map((m) => ({ code: m[1], name: m[2] }));
    expect(core).toHaveLength(33);
    expect(INDIAN_STATES).toEqual(core);
  });

  it("name a code in the list and nothing else", () => {
    expect(stateName("27")).toBe("Maharashtra");
    for (const other of ["25", "Maharashtra", "", null]) expect(stateName(other)).toBeNull();
  });
});

describe("dates on the local calendar (India)", () => {
  it("today is the local date, padded", () => {
    expect(todayIso(new Date(2027, 2, 5, 1, 0))).toBe("2027-03-05");
    expect(todayIso(new Date(987, 11, 31, 23, 59))).toBe("0987-12-31");
  });

  it.each([
    ["2026-12-15T18:29:59.999Z", "2026-12-15", "2026-12-15 23:59"],
    ["2026-12-15T18:30:00.000Z", "2026-12-16", "2026-12-16 00:00"],
    ["2026-12-16T00:10:00Z", "2026-12-16", "2026-12-16 05:40"],
    ["2026-12-16", "2026-12-16", "2026-12-16 05:30"],
    ["not a date", "", ""],
    [null, "", ""],
  ])("%s is %s", (at, date, dateTime) => {
    expect(localDate(at)).toBe(date);
    expect(localDateTime(at)).toBe(dateTime);
  });

  it.each([
    ["2026-12-15", "2026-12-16", true],
    ["2026-12-16", "2026-12-16", false],
    // Due at 23:00 on the 15th in India, stamped in UTC on the 15th: past due on the 16th.
    ["2026-12-15T17:30:00Z", "2026-12-16", true],
    // Due at 01:00 on the 16th in India, stamped in UTC on the 15th: not yet.
    ["2026-12-15T19:30:00Z", "2026-12-16", false],
    ["", "2026-12-16", false],
    [null, "2026-12-16", false],
  ])("due %s on %s: past due %s", (due, today, past) => expect(isPastDue(due, today)).toBe(past));
});

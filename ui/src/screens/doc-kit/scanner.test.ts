import { describe, expect, it } from "vitest";
import { NO_RUN, scanStep, scansIn, type ScanKey } from "./scanner";

// Keys typed `gap` ms apart from `start`, then Enter `enterGap` later.
function typed(text: string, gap: number, enterGap = gap, start = 1000): ScanKey[] {
  const keys = [...text].map((key, i) => ({ key, at: start + i * gap }));
  const last = keys.length ? keys[keys.length - 1]!.at : start;
  return [...keys, { key: "Enter", at: last + enterGap }];
}

describe("a scanner's burst or a person typing", () => {
  it.each<[string, ScanKey[], string[]]>([
    ["a barcode at 8 ms a key", typed("8901234567890", 8), ["8901234567890"]],
    ["at the gap's edge, 35 ms", typed("ABC-01", 35), ["ABC-01"]],
    ["a fast typist at 60 ms", typed("8901234567890", 60), []],
    ["a person at 150 ms", typed("abc-01", 150), []],
    ["three characters is too short", typed("890", 5), []],
    ["four is enough", typed("8901", 5), ["8901"]],
    ["Enter long after a quick run", typed("8901234567890", 5, 400), []],
    ["a slow first key then a burst: the burst alone", [{ key: "x", at: 0 }, ...typed("12345", 5, 5, 500)], ["12345"]],
    [
      "a burst broken by a slow key starts over and is too short after it",
      [...typed("1234", 5).slice(0, 2), { key: "3", at: 1200 }, { key: "4", at: 1205 }, { key: "Enter", at: 1210 }],
      [],
    ],
    ["Shift between capitals does not break it", [{ key: "Shift", at: 995 }, { key: "A", at: 1000 }, { key: "Shift", at: 1002 }, { key: "B", at: 1004 }, { key: "C", at: 1008 }, { key: "D", at: 1012 }, { key: "Enter", at: 1016 }], ["ABCD"]],
    ["Backspace in the middle breaks it", [{ key: "1", at: 0 }, { key: "2", at: 5 }, { key: "Backspace", at: 10 }, { key: "3", at: 15 }, { key: "4", at: 20 }, { key: "Enter", at: 25 }], []],
    ["Ctrl+V held keys are not characters", [{ key: "v", at: 0, command: true }, { key: "v", at: 5, command: true }, { key: "v", at: 10, command: true }, { key: "v", at: 15, command: true }, { key: "Enter", at: 20 }], []],
    ["two scans in a row", [...typed("11112", 5), ...typed("22223", 5, 5, 3000)], ["11112", "22223"]],
  ])("%s", (_, keys, scans) => {
    expect(scansIn(keys)).toEqual(scans);
  });

  it("tells when a run starts, for the box to be remembered", () => {
    const first = scanStep(NO_RUN, { key: "8", at: 0 });
    expect(first.started).toBe(true);
    const second = scanStep(first.run, { key: "9", at: 5 });
    expect(second.started).toBe(false);
    expect(scanStep(second.run, { key: "0", at: 500 }).started).toBe(true);
  });
});

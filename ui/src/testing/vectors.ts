// The bounds table the core's tests run too (tests/vectors/figure_bounds.json):
// its bounds, and a section of cases per form, each naming its first refusal.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export interface BoundCase {
  name: string;
  field: string | null;
  message: string | null;
}

// Read by path: a bundler would take `new URL(…, import.meta.url)` in a module for an asset.
const FILE = join(dirname(fileURLToPath(import.meta.url)), "../../../tests/vectors/figure_bounds.json");
const TABLE = JSON.parse(readFileSync(FILE, "utf8")) as {
  bounds: Record<string, number>;
} & Record<string, unknown>;

export const figureBounds: Readonly<Record<string, number>> = TABLE.bounds;

// A section's cases, as `it.each` takes them; a section gone empty fails here.
export function boundCases<C extends BoundCase>(section: string): (readonly [string, C])[] {
  const cases = (TABLE[section] ?? []) as C[];
  if (cases.length === 0) throw new Error(`figure_bounds.json has no ${section} cases`);
  return cases.map((c) => [c.name, c] as const);
}

// The refusal a case expects, keyed by its field, as a form's hints hold it.
export const expectedHints = (c: BoundCase): Record<string, string> => (c.field === null ? {} : { [c.field]: c.message ?? "" });

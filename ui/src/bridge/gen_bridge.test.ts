import { describe, expect, it } from "vitest";
import ts from "typescript";
import { generate } from "../../../tools/gen_bridge.mjs";

// A small schema with each shape the generator must handle: no params, all
// params optional, a required and an optional key, a nested record, a union
// alias, a deeper dotted name and a key that is not an identifier.
const FIXTURE = {
  methods: {
    "app.info": { params: {}, result: "Info" },
    "things.search": { params: { query: "string", "limit?": "number" }, result: "Thing[]" },
    "things.list": { params: { "q?": "string" }, result: "Thing[]" },
    "things.save": { params: { thing: "ThingInput" }, result: "Saved" },
    "admin.users.remove": { params: { id: "string | null" }, result: "null" },
  },
  events: { session: "Info" },
  types: {
    Info: { version: "string", mode: '"window" | "serve"' },
    Thing: { id: "string", "unit_price": "number | null", "content-type": "string" },
    ThingInput: { name: "string", "note?": "string | null", lines: "Line[]" },
    Line: { qty: "number" },
    Saved: '{ state: "local" } | { state: "synced"; recordId: string }',
    Empty: {},
  },
};

// Type-checks `usage` against the generated module; gives the diagnostics' texts.
function typeErrors(generated: string, usage: string): string[] {
  const files = new Map([
    ["/gen.ts", generated],
    ["/use.ts", usage],
  ]);
  const options: ts.CompilerOptions = {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    lib: ["lib.es2022.d.ts"],
    types: [],
  };
  const host = ts.createCompilerHost(options);
  const readFile = host.readFile.bind(host);
  const fileExists = host.fileExists.bind(host);
  const getSourceFile = host.getSourceFile.bind(host);
  host.fileExists = (f) => files.has(f) || fileExists(f);
  host.readFile = (f) => files.get(f) ?? readFile(f);
  host.getSourceFile = (f, lang, onError) => {
    const text = files.get(f);
    return text !== undefined ? ts.createSourceFile(f, text, lang) : getSourceFile(f, lang, onError);
  };
  const program = ts.createProgram(["/use.ts"], options, host);
  return ts
    .getPreEmitDiagnostics(program)
    .map((d) => `${d.file?.fileName ?? ""}:${ts.flattenDiagnosticMessageText(d.messageText, "\n")}`);
}

// The generated module as JavaScript, loaded for real.
async function load(generated: string) {
  const js = ts.transpileModule(generated, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } });
  return (await import(/* @vite-ignore */ `data:text/javascript;base64,${Buffer.from(js.outputText).toString("base64")}`)) as {
    makeClient: (call: (m: string, p: unknown) => Promise<unknown>) => Record<string, Record<string, unknown>>;
    METHODS: readonly string[];
    EVENTS: readonly string[];
  };
}

describe("gen_bridge", () => {
  const generated = generate(FIXTURE);

  it("gives types that accept what the schema allows and refuse what it does not", () => {
    const usage = `
      import { makeClient, type Call, type Events, type Methods, type Saved, type Thing } from "./gen";
      declare const call: Call;
      const c = makeClient(call);
      async function ok() {
        const info = await c.app.info();
        const mode: "window" | "serve" = info.mode;
        const things: Thing[] = await c.things.search({ query: "x" });
        await c.things.search({ query: "x", limit: 3 });
        await c.things.list();
        await c.things.list({ q: "a" });
        await c.things.save({ thing: { name: "n", note: null, lines: [{ qty: 1 }] } });
        const gone: null = await c.admin.users.remove({ id: null });
        const price: number | null = things[0]!.unit_price;
        const ct: string = things[0]!["content-type"];
        const s: Saved = { state: "synced", recordId: "r" };
        const e: Events["session"] = info;
        const r: Methods["things.save"]["result"] = s;
        return [mode, gone, price, ct, e, r];
      }
      async function refused() {
        // @ts-expect-error query is required
        await c.things.search({ limit: 3 });
        // @ts-expect-error params are required when a key is
        await c.things.search();
        // @ts-expect-error no such key on a method without params
        await c.app.info({ extra: 1 });
        // @ts-expect-error a field's type is kept
        await c.things.save({ thing: { name: 1, lines: [] } });
        // @ts-expect-error lines are required
        await c.things.save({ thing: { name: "n" } });
        // @ts-expect-error the union's members keep their fields
        const s: Saved = { state: "local", recordId: "r" };
        // @ts-expect-error the result type is the declared one
        const n: number = await c.app.info();
        // @ts-expect-error no such method
        await call("things.nope", {});
        return [s, n];
      }
      export { ok, refused };
    `;
    expect(typeErrors(generated, usage)).toEqual([]);
  });

  it("builds a client whose every method is a call by name, with {} for no params", async () => {
    const mod = await load(generated);
    expect(mod.METHODS).toEqual(Object.keys(FIXTURE.methods));
    expect(mod.EVENTS).toEqual(["session"]);
    const calls: [string, unknown][] = [];
    const client = mod.makeClient(async (m, p) => {
      calls.push([m, p]);
      return m;
    }) as unknown as {
      app: { info(): Promise<unknown> };
      things: { search(p: unknown): Promise<unknown>; list(): Promise<unknown> };
      admin: { users: { remove(p: unknown): Promise<unknown> } };
    };
    await expect(client.app.info()).resolves.toBe("app.info");
    await client.things.search({ query: "x" });
    await client.things.list();
    await client.admin.users.remove({ id: "u1" });
    expect(calls).toEqual([
      ["app.info", {}],
      ["things.search", { query: "x" }],
      ["things.list", {}],
      ["admin.users.remove", { id: "u1" }],
    ]);
  });

  it.each<[string, object, RegExp]>([
    ["an undeclared type in a result", { methods: { "a.b": { params: {}, result: "Missing[]" } } }, /a\.b\.result: unknown type Missing/],
    ["an undeclared type in a field", { types: { A: { x: "Record<string, Nope>" } } }, /types\.A\[0\]: unknown type Nope/],
    ["an undeclared type in params", { methods: { "a.b": { params: { x: "Gone" }, result: "null" } } }, /a\.b\.params: unknown type Gone/],
    ["an undeclared event type", { events: { tick: "Tick" } }, /events\.tick: unknown type Tick/],
    ["a method name without a domain", { methods: { info: { params: {}, result: "null" } } }, /methods\.info: not a dotted method name/],
    ["a method without a result", { methods: { "a.b": { params: {} } } }, /a\.b\.result: a type must be non-empty text/],
    ["a method that is also a domain", { methods: { "a.b": { params: {}, result: "null" }, "a.b.c": { params: {}, result: "null" } } }, /a\.b\.c clashes/],
  ])("refuses a schema with %s", (_, schema, message) => {
    expect(() => generate(schema)).toThrow(message);
  });

  it("does not mistake string literals or inline keys for type names", () => {
    expect(() =>
      generate({ types: { S: '{ Kind: "Upper Case"; Other?: number } | "Missing"' } }),
    ).not.toThrow();
  });
});

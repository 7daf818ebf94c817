// The type grammar of bridge/methods.json — the TypeScript subset its field
// types are written in — parsed once, for the generator (which checks every
// name is declared) and for the tests that hold the core's replies to the
// declared types. Plain Node, no dependencies.
//
//   type    := member ("|" member)*
//   member  := primary ("[" "]")*
//   primary := "(" type ")" | "{" (field (";" | ",")?)* "}" | "string literal" | number
//            | name ("<" type ("," type)* ">")?
//   field   := name "?"? ":" type
//
// Nodes: {kind: "union", of}, {kind: "array", of}, {kind: "literal", value},
// {kind: "name", name, args}, {kind: "object", fields: [{name, optional, type}]}.

export const PRIMITIVES = new Set(["string", "number", "boolean", "null", "unknown", "never", "undefined"]);
// Type names the schema may use without declaring them.
export const BUILTIN_TYPES = new Set(["Record", "Array", "ReadonlyArray", "Partial", "Readonly", "Pick", "Omit"]);

function tokenize(text) {
  const tokens = [];
  const re = /\s*(?:("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')|(-?\d+(?:\.\d+)?)|([A-Za-z_$][\w$]*)|([{}[\]<>()|;:,?]))/y;
  let at = 0;
  while (at < text.length) {
    if (/^\s*$/.test(text.slice(at))) break;
    re.lastIndex = at;
    const m = re.exec(text);
    if (!m) throw new Error(`cannot read the type at "${text.slice(at)}"`);
    at = re.lastIndex;
    if (m[1] !== undefined) tokens.push({ t: "lit", v: m[1].startsWith('"') ? JSON.parse(m[1]) : m[1].slice(1, -1) });
    else if (m[2] !== undefined) tokens.push({ t: "lit", v: Number(m[2]) });
    else if (m[3] !== undefined) tokens.push({ t: "id", v: m[3] });
    else tokens.push({ t: "p", v: m[4] });
  }
  return tokens;
}

// One type text as a node; throws on anything outside the grammar.
export function parseType(text) {
  const tokens = tokenize(text);
  let i = 0;
  const peek = (v) => tokens[i] && tokens[i].t === "p" && tokens[i].v === v;
  const expect = (v) => {
    if (!peek(v)) throw new Error(`expected "${v}" in ${JSON.stringify(text)}`);
    i++;
  };
  const type = () => {
    peek("|") && i++; // a leading bar, as TS allows
    const of = [member()];
    while (peek("|")) {
      i++;
      of.push(member());
    }
    return of.length === 1 ? of[0] : { kind: "union", of };
  };
  const member = () => {
    let node = primary();
    while (peek("[")) {
      i++;
      expect("]");
      node = { kind: "array", of: node };
    }
    return node;
  };
  const primary = () => {
    const tok = tokens[i];
    if (!tok) throw new Error(`unexpected end of ${JSON.stringify(text)}`);
    if (peek("(")) {
      i++;
      const inner = type();
      expect(")");
      return inner;
    }
    if (peek("{")) {
      i++;
      const fields = [];
      while (!peek("}")) {
        const name = tokens[i];
        if (!name || (name.t !== "id" && name.t !== "lit")) throw new Error(`expected a field name in ${JSON.stringify(text)}`);
        i++;
        const optional = peek("?");
        if (optional) i++;
        expect(":");
        fields.push({ name: String(name.v), optional, type: type() });
        if (peek(";") || peek(",")) i++;
      }
      i++;
      return { kind: "object", fields };
    }
    if (tok.t === "lit") {
      i++;
      return { kind: "literal", value: tok.v };
    }
    if (tok.t === "id") {
      i++;
      const args = [];
      if (peek("<")) {
        i++;
        args.push(type());
        while (peek(",")) {
          i++;
          args.push(type());
        }
        expect(">");
      }
      return { kind: "name", name: tok.v, args };
    }
    throw new Error(`unexpected "${tok.v}" in ${JSON.stringify(text)}`);
  };
  const node = type();
  if (i !== tokens.length) throw new Error(`unexpected "${tokens[i].v}" in ${JSON.stringify(text)}`);
  return node;
}

// A declaration under "types" (or a method's params): text, or an object of
// field -> type text ("name?" marks an optional field).
export function declarationNode(spec) {
  if (typeof spec === "string") return parseType(spec);
  return {
    kind: "object",
    fields: Object.entries(spec).map(([raw, text]) => {
      const optional = raw.endsWith("?");
      return { name: optional ? raw.slice(0, -1) : raw, optional, type: parseType(String(text)) };
    }),
  };
}

// The names a node refers to that are neither primitives nor built in.
export function referencedNames(node, out = []) {
  switch (node.kind) {
    case "union":
      node.of.forEach((n) => referencedNames(n, out));
      break;
    case "array":
      referencedNames(node.of, out);
      break;
    case "object":
      node.fields.forEach((f) => referencedNames(f.type, out));
      break;
    case "name":
      if (!PRIMITIVES.has(node.name)) out.push(node.name);
      node.args.forEach((n) => referencedNames(n, out));
      break;
  }
  return out;
}

const isRecord = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// Problems with `value` as a `node` (empty when it fits), each "path: what".
// Objects are exact: a field missing, a field not declared or a wrong type is
// a problem. `types` is the schema's "types" section.
export function checkValue(value, node, types, path = "$") {
  const cache = (checkValue.cache ??= new WeakMap());
  let parsed = cache.get(types);
  if (!parsed) cache.set(types, (parsed = new Map()));
  const named = (name) => {
    if (!parsed.has(name)) {
      if (!(name in types)) throw new Error(`type ${name} is not declared`);
      parsed.set(name, declarationNode(types[name]));
    }
    return parsed.get(name);
  };
  const problems = [];
  const walk = (v, n, p) => {
    switch (n.kind) {
      case "literal":
        if (v !== n.value) problems.push(`${p}: ${JSON.stringify(v)} is not ${JSON.stringify(n.value)}`);
        return;
      case "array":
        if (!Array.isArray(v)) return void problems.push(`${p}: ${describe(v)} is not a list`);
        v.forEach((item, k) => walk(item, n.of, `${p}[${k}]`));
        return;
      case "union": {
        const tries = n.of.map((member) => {
          const sub = [];
          const saved = problems.splice(0);
          walk(v, member, p);
          sub.push(...problems.splice(0));
          problems.push(...saved);
          return sub;
        });
        if (tries.some((t) => t.length === 0)) return;
        // The member that came closest explains the failure best.
        problems.push(...tries.reduce((a, b) => (b.length < a.length ? b : a)));
        return;
      }
      case "object": {
        if (!isRecord(v)) return void problems.push(`${p}: ${describe(v)} is not an object`);
        const declared = new Set(n.fields.map((f) => f.name));
        for (const f of n.fields) {
          if (!(f.name in v)) {
            if (!f.optional) problems.push(`${p}.${f.name}: missing`);
            continue;
          }
          walk(v[f.name], f.type, `${p}.${f.name}`);
        }
        for (const key of Object.keys(v)) if (!declared.has(key)) problems.push(`${p}.${key}: not declared`);
        return;
      }
      case "name":
        switch (n.name) {
          case "unknown":
            return;
          case "never":
          case "undefined":
            return void problems.push(`${p}: no value may be here`);
          case "null":
            if (v !== null) problems.push(`${p}: ${describe(v)} is not null`);
            return;
          case "string":
          case "number":
          case "boolean":
            if (typeof v !== n.name || (n.name === "number" && !Number.isFinite(v)))
              problems.push(`${p}: ${describe(v)} is not a ${n.name}`);
            return;
          case "Array":
          case "ReadonlyArray":
            return walk(v, { kind: "array", of: n.args[0] }, p);
          case "Record":
            if (!isRecord(v)) return void problems.push(`${p}: ${describe(v)} is not an object`);
            for (const [key, item] of Object.entries(v)) {
              walk(key, n.args[0], `${p} key ${JSON.stringify(key)}`);
              walk(item, n.args[1], `${p}[${JSON.stringify(key)}]`);
            }
            return;
          default:
            if (BUILTIN_TYPES.has(n.name)) throw new Error(`${n.name}<…> cannot be checked`);
            return walk(v, named(n.name), p);
        }
    }
  };
  walk(value, node, path);
  return problems;
}

function describe(v) {
  if (v === null) return "null";
  if (Array.isArray(v)) return "a list";
  if (typeof v === "string") return JSON.stringify(v.length > 40 ? `${v.slice(0, 40)}…` : v);
  return typeof v === "object" ? "an object" : `${typeof v} ${String(v)}`;
}

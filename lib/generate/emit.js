'use strict';
// The two files of a generated module: the JavaScript (the kept
// declarations as C text, the constants with their values, the enums, and
// open() for the library) and its TypeScript declarations.
const { Names, TypeText, literalType, docComment, isRecord, RESERVED } = require('./typescript');

// Names the module itself declares or exports and those of CommonJS and
// JavaScript it uses, which enums do not take.
const MODULE_NAMES = ['open', 'declarations', 'constants', 'enums', 'alloc', 'view', 'library', 'target', 'declare',
  'module', 'exports', 'require', '__filename', '__dirname', 'process', 'Object', 'Error', 'TypeError',
  'Functions', 'Library', 'Records', 'OpenOptions', 'Bound', 'Variadic', 'Pointer', 'Callback', 'PointerLike', 'ArrayMemory',
  'FunctionType', 'TypeLike', 'DeclaredFunction', 'RecordMemory', 'LibraryOf', 'LibraryOpenOptions', 'Declarations', 'Partial'];

function jsValue(value) {
  if (typeof value === 'bigint') return `${value}n`;
  if (typeof value === 'number' && !Number.isFinite(value)) return Number.isNaN(value) ? 'NaN' : value > 0 ? 'Infinity' : '-Infinity';
  return JSON.stringify(value);
}

const propertyName = (name) => (/^[A-Za-z_$][\w$]*$/.test(name) ? name : JSON.stringify(name));

// The declarations as the module declares them at run time: the kept
// declarations' text, then the aliases as the #define lines they were.
function moduleSource(kept, aliases) {
  return [...kept.declarations.map((d) => d.text), ...aliases.map(([a, m]) => `#define ${a} ${m.target}`)].join('\n');
}

// What a generated module holds, from `kept` (select's result) and `scope`
// (every declaration read): { js, dts } texts. `source`: { header, library,
// target, beside } for the head comment and open(); `beside`: the library
// as a path relative to the module, which open() finds from the module's
// directory.
function emit(kept, scope, { header, library, target, beside = false }) {
  const names = new Names(scope, MODULE_NAMES);
  const functions = [];
  const docs = new Map(); // function / typedef / tag name -> comment
  const keptFunctions = new Set();
  const keptVariables = new Set();
  const keptTypedefs = [];
  const keptTags = [];
  const enumConstants = new Set();
  for (const declaration of kept.declarations) {
    for (const name of declaration.defines.functions) keptFunctions.add(name);
    for (const name of declaration.defines.variables ?? []) keptVariables.add(name);
    keptTypedefs.push(...declaration.defines.typedefs);
    keptTags.push(...declaration.defines.tags);
    for (const name of declaration.defines.constants) enumConstants.add(name);
    if (declaration.comment) {
      for (const name of Object.values(declaration.defines).flat()) if (!docs.has(name)) docs.set(name, declaration.comment);
    }
  }
  for (const name of keptFunctions) functions.push({ name, type: scope.lookupFunction(name) });

  // The comments of each record's members, from the declaration with its body.
  const memberDocs = new Map();
  for (const declaration of kept.declarations) {
    if (!declaration.members?.size) continue;
    const types = [...declaration.defines.tags.map((tag) => scope.lookupTag(tag)),
      ...declaration.defines.typedefs.map((name) => scope.lookupTypedef(name))];
    for (const type of types) if (type && isRecord(type) && !memberDocs.has(type)) memberDocs.set(type, declaration.members);
  }

  // Records and enums in the order they are first named.
  const namedTypes = [];
  const seen = new Set();
  const text = new TypeText(names, (type) => {
    if (!seen.has(type)) {
      seen.add(type);
      namedTypes.push(type);
    }
  }, memberDocs);
  // Every kept tag and typedef of a record or enum is named, used or not.
  for (const tag of keptTags) text.read(scope.lookupTag(tag));
  for (const name of keptTypedefs) {
    const type = scope.lookupTypedef(name);
    if (isRecord(type) || type.kind === 'enum') text.read(type);
  }

  const dts = [];
  const functionLines = [];
  const functionTypeLines = [];
  for (const { name, type } of functions) {
    const extra = type.variadic ? ' & Variadic' : '';
    functionLines.push(`${docComment(docs.get(name), '  ')}  ${propertyName(name)}: Bound<${text.signature(type)}>${extra};`);
  }
  // Variables: properties reading and writing the library's object.
  for (const name of keptVariables) {
    const { type, constQual } = scope.lookupVariable(name);
    functionLines.push(`${docComment(docs.get(name), '  ')}  ${constQual ? 'readonly ' : ''}${propertyName(name)}: ${text.variable(type, constQual)};`);
  }
  // Aliases from macros naming a function or variable: the same one.
  const aliases = [...kept.macros].filter(([name, m]) => m.kind === 'alias'
    && (keptFunctions.has(m.target) || keptVariables.has(m.target)) && !keptFunctions.has(name) && !keptVariables.has(name));
  for (const [alias, macro] of aliases) {
    functionLines.push(`  /** The same as ${macro.target}. */\n  ${propertyName(alias)}: Functions[${JSON.stringify(macro.target)}];`);
  }

  // Function types by their typedef names: what a callback of them is.
  for (const name of keptTypedefs) {
    const type = scope.lookupTypedef(name);
    const fn = type.kind === 'function' ? type : type.kind === 'pointer' && type.target.kind === 'function' ? type.target : undefined;
    if (fn === undefined || names.taken.has(name) || RESERVED.has(name)) continue;
    names.taken.add(name);
    const doc = docComment(docs.get(name)) || `/** The JavaScript function a ${name} callback runs. */\n`;
    functionTypeLines.push(`${doc}export type ${name} = ${text.callback(fn)};`);
  }

  // Records and enums: written as they are named (writing one names more).
  const typeLines = [];
  const records = []; // [C spelling, TS name]
  const enums = []; // [TS name, members]
  for (let i = 0; i < namedTypes.length; i++) {
    const type = namedTypes[i];
    const name = names.of(type);
    const spellings = [...(type.tag ? [`${type.kind} ${type.tag}`] : []), ...(names.typedefNames.get(type) ?? [])];
    const doc = docComment(docs.get(type.tag) ?? (names.typedefNames.get(type) ?? []).map((n) => docs.get(n)).find(Boolean));
    if (type.kind === 'enum') {
      const members = [...type.members];
      enums.push([name, members]);
      const values = [...new Set(members.map(([, v]) => literalType(v)))];
      typeLines.push(`${doc}export declare const ${name}: {\n${members.map(([m, v]) => `  readonly ${propertyName(m)}: ${literalType(v)};`).join('\n')}\n};`);
      typeLines.push(`/** The values of ${spellings.join(', ')}. */\nexport type ${name} = ${values.length ? values.join(' | ') : 'never'};`);
    } else {
      if (type.complete) for (const spelling of spellings) records.push([spelling, name]);
      const body = type.complete ? text.members(type).join('\n') : '';
      const what = type.complete ? `${type.kind}, ${type.size} bytes` : `${type.kind}, declared without a body`;
      typeLines.push(`${doc || `/** ${spellings.join(', ')} (${what}). */\n`}export interface ${name} {\n${body}${body ? '\n' : ''}}`);
    }
    // The typedef names of the type, where TypeScript has them free.
    for (const alias of names.typedefNames.get(type) ?? []) {
      if (alias === name || names.taken.has(alias) || RESERVED.has(alias)) continue;
      names.taken.add(alias);
      typeLines.push(`export type ${alias} = ${name};`);
    }
  }

  const constants = new Map();
  for (const name of enumConstants) {
    const value = scope.lookupConstant(name);
    if (value !== undefined) constants.set(name, value);
  }
  for (const [name, macro] of kept.macros) if (macro.kind === 'constant') constants.set(name, macro.value);

  dts.push(`// Generated by \`vantrel generate\` from ${header} for ${target}: regenerate instead of editing.`);
  dts.push(`import type {
  Pointer, Callback, PointerLike, FunctionType, TypeLike, DeclaredFunction, ArrayMemory, RecordMemory,
  Library as LibraryOf, OpenOptions as LibraryOpenOptions, Declarations,
} from 'vantrel';
export type { Pointer, Callback, PointerLike, ArrayMemory } from 'vantrel';
`);
  dts.push('/** A declared function: its call, with its C type and address. */');
  dts.push('export type Bound<F> = F & { readonly type: FunctionType; readonly pointer: Pointer; readonly errno?: number; readonly lastError?: number };');
  dts.push('/** A function with `...`: the function taking these extra argument types. */');
  dts.push('export interface Variadic { variadic(...types: TypeLike[]): DeclaredFunction }');
  dts.push('');
  dts.push(...functionTypeLines.map((line) => `${line}\n`));
  dts.push(...typeLines.map((line) => `${line}\n`));
  dts.push(`/** The functions of ${library}, as ${header} declares them. */`);
  dts.push(`export interface Functions {\n${functionLines.join('\n')}\n}\n`);
  dts.push('/** The opened library: every function, each with its Promise form (`.async`). */');
  dts.push('export type Library = LibraryOf<Functions>;\n');
  dts.push('/** The struct and union types by their C names, for alloc and view. */');
  dts.push(`export interface Records {\n${records.map(([c, n]) => `  ${JSON.stringify(c)}: ${n};`).join('\n')}\n}\n`);
  dts.push(`/** open's options; \`path\` opens another file than ${JSON.stringify(library)}. */`);
  dts.push('export interface OpenOptions extends LibraryOpenOptions { path?: string | null }\n');
  dts.push(`/** Opens ${library} (the platform must be ${target}). */`);
  dts.push('export declare function open(options?: OpenOptions): Library;');
  dts.push('/** The declarations the functions were declared in. */');
  dts.push('export declare const declarations: Declarations;');
  dts.push('/** Zeroed memory for a struct or union (or `count` of them). */');
  dts.push('export declare function alloc<N extends keyof Records>(type: N): Records[N];');
  dts.push('export declare function alloc<N extends keyof Records>(type: N, count: number): ArrayMemory<Records[N]>;');
  dts.push('/** A view of the struct or union at `pointer` (or of `count` of them). */');
  dts.push('export declare function view<N extends keyof Records>(pointer: Pointer, type: N): Records[N];');
  dts.push('export declare function view<N extends keyof Records>(pointer: Pointer, type: N, count: number): ArrayMemory<Records[N]>;');
  dts.push('/** The #define constants and enum members, with their values. */');
  dts.push(`export declare const constants: {\n${[...constants].map(([n, v]) => `  readonly ${propertyName(n)}: ${literalType(v)};`).join('\n')}\n};`);
  dts.push(`export declare const enums: {\n${enums.map(([n]) => `  readonly ${n}: typeof ${n};`).join('\n')}\n};`);
  dts.push(`export declare const library: ${beside ? 'string' : JSON.stringify(library)};`);
  dts.push(`export declare const target: ${JSON.stringify(target)};`);

  const source = moduleSource(kept, aliases);
  const js = `'use strict';
// Generated by \`vantrel generate\` from ${header} for ${target}: regenerate instead of editing.
const { declare } = require('vantrel');

const library = ${beside ? `require('node:path').join(__dirname, ${JSON.stringify(library)})` : JSON.stringify(library)};
const target = ${JSON.stringify(target)};

const declarations = declare(${JSON.stringify(source)});

const constants = Object.freeze({
  __proto__: null,
${[...constants].map(([n, v]) => `  ${propertyName(n)}: ${jsValue(v)},`).join('\n')}
});

${enums.map(([n, members]) => `const ${n} = Object.freeze({ ${members.map(([m, v]) => `${propertyName(m)}: ${jsValue(v)}`).join(', ')} });`).join('\n')}
const enums = Object.freeze({ ${enums.map(([n]) => n).join(', ')} });

// The library, laid out for \`target\` (another platform's layouts and
// integer widths would not be these). \`options\`: open's, and \`path\` to
// open another file than \`library\`.
function open(options = {}) {
  const running = \`\${process.platform}-\${process.arch}\`;
  if (running !== target) throw new Error(\`open: this module was generated for \${target}, not \${running}: generate it with --target \${running}\`);
  if (options === null || typeof options !== 'object') throw new TypeError('open: options must be an object');
  const { path = library, ...rest } = options;
  return declarations.open(path, rest);
}

const alloc = (type, count) => declarations.alloc(type, count);
const view = (pointer, type, count) => declarations.view(pointer, type, count);

module.exports = { open, declarations, constants, enums, alloc, view, library, target, ${enums.map(([n]) => n).join(', ')} };
`;
  return {
    js,
    dts: `${dts.join('\n')}\n`,
    source,
    counts: { functions: functions.length, variables: keptVariables.size, records: records.length, enums: enums.length, constants: constants.size },
  };
}

module.exports = { emit };

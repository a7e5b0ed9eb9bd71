'use strict';
// What a generated module holds, gathered from the declarations kept: the
// functions, variables and aliases, the records and enums they name, the
// constants; module-text.js and types-text.js write its two files.
const { Names, TypeText, literalType, docComment, isRecord, RESERVED } = require('./typescript');
const { moduleText, propertyName } = require('./module-text');
const { typesText } = require('./types-text');
const { valueBody, argumentBody } = require('./record-values');

// Names the module itself declares or exports and those of CommonJS and
// JavaScript it uses, which enums do not take.
const MODULE_NAMES = ['open', 'declarations', 'constants', 'enums', 'alloc', 'view', 'library', 'target', 'declare',
  'module', 'exports', 'require', '__filename', '__dirname', 'process', 'Object', 'Error', 'TypeError',
  'Functions', 'Library', 'Records', 'OpenOptions', 'Bound', 'Variadic', 'Pointer', 'Callback', 'PointerLike', 'ArrayMemory',
  'FunctionType', 'TypeLike', 'DeclaredFunction', 'RecordMemory', 'LibraryOf', 'LibraryOpenOptions', 'Declarations', 'Partial',
  // The types of a record by value, in the namespace of its name: a C type
  // of these names would be shadowed there.
  'Value', 'Argument'];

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

  // Records and enums in the order they are first named, and the records
  // passed by value in the order they are first so.
  const namedTypes = [];
  const seen = new Set();
  const valueTypes = [];
  const seenValue = new Set();
  const text = new TypeText(names, (type) => {
    if (!seen.has(type)) {
      seen.add(type);
      namedTypes.push(type);
    }
  }, memberDocs, (type) => {
    if (!seenValue.has(type)) {
      seenValue.add(type);
      valueTypes.push(type);
    }
  });
  // Every kept tag and typedef of a record or enum is named, used or not.
  for (const tag of keptTags) text.read(scope.lookupTag(tag));
  for (const name of keptTypedefs) {
    const type = scope.lookupTypedef(name);
    if (isRecord(type) || type.kind === 'enum') text.read(type);
  }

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

  // Records and enums: written as they are named (writing one names more),
  // and the Value and Argument of each record passed by value.
  const typeLines = [];
  const records = []; // [C spelling, TS name]
  const enums = []; // [TS name, members]
  for (let i = 0, j = 0; i < namedTypes.length || j < valueTypes.length;) {
    if (i === namedTypes.length) {
      typeLines.push(valueNamespace(valueTypes[j++], names, text));
      continue;
    }
    const type = namedTypes[i++];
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

  // The header's macros that are neither constants nor aliases, each as
  // "NAME (file:line): why", so that the module tells what it left out.
  const passedOver = (kept.passedOver ?? []).map((entry) => `${entry.name} (${entry.file}:${entry.line}): ${entry.why}`);
  const dts = typesText({
    header, target, library, beside, functionTypes: functionTypeLines, types: typeLines, functions: functionLines, records, constants, enums, passedOver,
  });

  const source = moduleSource(kept, aliases);
  const js = moduleText({ header, target, library, beside, source, constants, enums, passedOver });
  return {
    js,
    dts,
    source,
    counts: { functions: functions.length, variables: keptVariables.size, records: records.length, enums: enums.length, constants: constants.size },
  };
}

// The namespace beside a record's interface that holds its types by value.
function valueNamespace(type, names, text) {
  const name = names.of(type);
  return `export declare namespace ${name} {
  /** ${type.name} as a function returns it: a plain object with every field. */
  type Value = ${valueBody(text, type, '  ')};
  /** ${type.name} as a function takes it: its memory, or an object with every field${type.kind === 'union' ? ' (of a union, exactly one member)' : ''}. */
  type Argument = ${name} | ${argumentBody(text, type, '  ')};
}`;
}

module.exports = { emit };

'use strict';
// Reads a preprocessed header declaration by declaration, keeping every one
// the parser reads and listing the rest: each declaration is parsed on its
// own into the scope (a failed one leaves the scope as it was, so what
// follows it is read as if it were not there: a declaration using a type
// that was left out is left out too, naming that type). Object-like macros
// become constants where their body is a string, a floating constant or an
// integer constant expression, aliases where it names a declared function;
// every other macro is passed over.
const { Scope, parse } = require('../declare');
const { splitPreprocessed } = require('./chunks');

// Files the preprocessor itself writes macros from.
const BUILTIN_FILES = new Set(['<built-in>', '<command-line>', '<command line>']);

const IDENTIFIER = /[A-Za-z_]\w*/g;
const STRING_BODY = /^(?:L|u8|u|U)?"(?:[^"\\]|\\.)*"(?:\s*(?:L|u8|u|U)?"(?:[^"\\]|\\.)*")*$/;
const FLOAT_BODY = /^\(?\s*([-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?)[fFlL]?\s*\)?$/;

const ESCAPES = { n: '\n', t: '\t', r: '\r', a: '\x07', b: '\b', f: '\f', v: '\v', '\\': '\\', "'": "'", '"': '"', '?': '?' };

// The string a C string literal (or adjacent ones) spells.
function stringValue(body) {
  let out = '';
  for (const match of body.matchAll(/"((?:[^"\\]|\\.)*)"/g)) {
    out += match[1].replace(/\\(x[0-9A-Fa-f]+|[0-7]{1,3}|.)/g, (_, e) => {
      if (e[0] === 'x') return String.fromCodePoint(parseInt(e.slice(1), 16));
      if (/^[0-7]/.test(e)) return String.fromCodePoint(parseInt(e, 8));
      return ESCAPES[e] ?? e;
    });
  }
  return out;
}

// The name a declaration the parser could not read most likely declares:
// the function or function pointer before its parameters, else the last
// name before its end, an initializer or an array length.
function likelyName(text) {
  const pointer = /\*\s*([A-Za-z_]\w*)\s*\)\s*\(/.exec(text);
  if (pointer) return pointer[1];
  const fn = /([A-Za-z_]\w*)\s*\(/g;
  for (const match of text.matchAll(fn)) {
    if (!/^(?:__attribute__|__attribute|__declspec|__asm__|__asm|asm|_Alignas|__typeof__|typeof|_Static_assert|__extension__|sizeof)$/.test(match[1])) {
      return match[1];
    }
  }
  const head = text.split(/[=;[{]/)[0];
  const words = head.match(IDENTIFIER);
  return words ? words[words.length - 1] : null;
}

// A message without the (line:column) that the parser ends it with, and
// that column (the declaration text is one line).
function reasonOf(error) {
  const match = /\s*\((\d+):(\d+)\)$/.exec(error.message);
  return match ? { reason: error.message.slice(0, match.index), column: Number(match[2]) } : { reason: error.message };
}

// What `text` (the output of `cc -E -dD`, with or without -C) declares for
// `platform`:
//   scope        every declaration read
//   declarations [{ text, comment, file, line, defines: { typedefs, tags,
//                functions, constants } (names), uses (names) }] in order
//   leftOut      [{ file, line, column, name, reason, text }]
//   macros       Map name -> { kind: 'constant', value, type, file, line }
//                | { kind: 'alias', target, file, line }; builtin ones
//                (the compiler's own) marked builtin
//   passedOver   [{ name, file, line, why }] macros neither
function readPreprocessed(text, { platform } = {}) {
  const scope = new Scope([], { platform });
  // Macros evaluate in a scope of their own over the declarations, so a
  // macro never becomes a name the declarations see.
  const macroScope = new Scope([scope]);
  const declarations = [];
  const leftOut = [];
  const macros = new Map();
  const passedOver = [];
  for (const piece of splitPreprocessed(text)) {
    if (piece.kind === 'declaration') {
      const draft = new Scope([scope]);
      try {
        parse(piece.text, draft);
      } catch (error) {
        if (!(error instanceof SyntaxError)) throw error;
        leftOut.push({ file: piece.file, line: piece.line, ...reasonOf(error), name: likelyName(piece.text), text: piece.text });
        continue;
      }
      scope.adopt(draft);
      declarations.push({
        text: piece.text,
        comment: piece.comment,
        file: piece.file,
        line: piece.line,
        defines: {
          typedefs: [...draft.typedefs.keys()],
          tags: tagsDefined(draft, piece.text),
          functions: [...draft.functions.keys()],
          constants: [...draft.constants.keys()],
        },
        uses: new Set(piece.text.match(IDENTIFIER)),
      });
    } else if (piece.kind === 'define') {
      const found = macroOf(piece, scope, macroScope);
      macroScope.constants.delete(piece.name);
      macroScope.constantTypes.delete(piece.name);
      if (found.why !== undefined) {
        macros.delete(piece.name);
        passedOver.push({ name: piece.name, file: piece.file, line: piece.line, why: found.why });
        continue;
      }
      const macro = { ...found, file: piece.file, line: piece.line, builtin: BUILTIN_FILES.has(piece.file) };
      if (macro.kind === 'constant' && macro.type !== undefined) macroScope.defineConstant(piece.name, BigInt(macro.value), macro.type);
      macros.set(piece.name, macro);
    } else if (piece.kind === 'undef') {
      macros.delete(piece.name);
      macroScope.constants.delete(piece.name);
      macroScope.constantTypes.delete(piece.name);
    }
  }
  return { scope, declarations, leftOut, macros, passedOver };
}

// The tags a declaration declares or gives a body: a struct declared
// before (in the scope) and completed here is completed in place, so the
// body shows in the text only.
function tagsDefined(draft, text) {
  const tags = new Set(draft.tags.keys());
  for (const match of text.matchAll(/\b(?:struct|union|enum)\s+(?:__attribute__\s*\(\([^{;]*?\)\)\s*)?([A-Za-z_]\w*)\s*\{/g)) {
    tags.add(match[1]);
  }
  return [...tags];
}

// What an object-like macro stands for: { kind: 'constant', value, type }
// (type: the C type of an integer one), { kind: 'alias', target }, or
// { why } it is passed over.
function macroOf(piece, scope, macroScope) {
  const body = piece.body.trim();
  if (piece.params) return { why: 'function-like' };
  if (body === '') return { why: 'empty' };
  if (STRING_BODY.test(body)) return { kind: 'constant', value: stringValue(body) };
  if (/^[A-Za-z_]\w*$/.test(body)) {
    if (scope.lookupFunction(body) !== undefined) return { kind: 'alias', target: body };
    if (macroScope.lookupConstant(body) === undefined && scope.lookupConstant(body) === undefined) {
      return { why: 'not a constant' };
    }
  }
  // An integer constant expression, as the parser evaluates one.
  if (/^[\w\s()+\-*/%<>=!&|^~?:.,']+$/.test(body) || body.includes('sizeof') || body.includes('_Alignof')) {
    const draft = new Scope([macroScope]);
    try {
      parse(`#define ${piece.name} ${body}`, draft);
      const value = draft.constants.get(piece.name);
      if (value !== undefined) return { kind: 'constant', value, type: draft.constantTypes.get(piece.name) };
    } catch (error) {
      if (!(error instanceof SyntaxError)) throw error;
    }
  }
  const float = FLOAT_BODY.exec(body);
  if (float && /[.eE]/.test(float[1])) return { kind: 'constant', value: Number(float[1]) };
  return { why: 'not a constant' };
}

module.exports = { readPreprocessed, BUILTIN_FILES };

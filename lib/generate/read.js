'use strict';
// Reads a preprocessed header declaration by declaration, keeping every one
// the parser reads and listing the rest: each declaration is parsed on its
// own into the scope (a failed one leaves the scope as it was, so what
// follows it is read as if it were not there: a declaration using a type
// that was left out is left out too, naming that type). Each `#define` is
// read by the parser's own rules, where it stands: a constant, an alias of
// a function or variable, or passed over with the reason.
const { Scope, parse } = require('../declare');
const { splitPreprocessed } = require('./chunks');

// Files the preprocessor itself writes macros from (glibc's stdc-predef.h
// is included before every source, as the compiler's own).
const BUILTIN_FILES = new Set(['<built-in>', '<command-line>', '<command line>']);
const isBuiltin = (file) => BUILTIN_FILES.has(file) || /(?:^|\/)stdc-predef\.h$/.test(file);

const IDENTIFIER = /[A-Za-z_]\w*/g;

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
//   declarations [{ text, comment, members (member name -> comment), file,
//                line, defines: { typedefs, tags, functions, variables,
//                constants } (names), uses (names) }] in order
//   leftOut      [{ file, line, column, name, reason, text }]
//   macros       Map name -> { kind: 'constant', value, file, line }
//                | { kind: 'alias', target, file, line }; builtin ones
//                (the compiler's own) marked builtin
//   passedOver   [{ name, file, line, why }] the header's macros that are
//                neither
function readPreprocessed(text, { platform } = {}) {
  const scope = new Scope([], { platform });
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
      declarations.push({
        text: piece.text,
        comment: piece.comment,
        members: piece.members,
        file: piece.file,
        line: piece.line,
        defines: {
          typedefs: [...draft.typedefs.keys()],
          tags: tagsDefined(draft, piece.text),
          functions: [...draft.functions.keys()],
          variables: [...draft.variables.keys()],
          constants: [...draft.constants.keys()],
        },
        uses: new Set(piece.text.match(IDENTIFIER)),
      });
      scope.adopt(draft);
    } else if (piece.kind === 'define') {
      // Tolerant, so that a macro that is no constant (a body the tokenizer
      // refuses, as a number like 0g, too) is listed, not raised.
      const draft = new Scope([scope]);
      const where = { file: piece.file, line: piece.line, builtin: isBuiltin(piece.file) };
      macros.delete(piece.name);
      parse(piece.text, draft, { skip: true });
      if (draft.constants.has(piece.name)) {
        macros.set(piece.name, { kind: 'constant', value: draft.constants.get(piece.name), ...where });
      } else if (draft.aliases.has(piece.name)) {
        macros.set(piece.name, { kind: 'alias', target: draft.aliases.get(piece.name), ...where });
      } else if (!where.builtin) {
        const why = draft.skipped.find((entry) => entry.name === piece.name)?.reason ?? 'not read';
        passedOver.push({ name: piece.name, file: piece.file, line: piece.line, why });
      }
      scope.adopt(draft);
    } else if (piece.kind === 'undef') {
      macros.delete(piece.name);
      scope.undefine(piece.name);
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

module.exports = { readPreprocessed, BUILTIN_FILES };

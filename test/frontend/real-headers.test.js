'use strict';
// Real headers as the system compiler writes them (gcc -E -P and gcc -E -dD,
// in C11 and in gcc's default dialect), declared whole with no edits. For
// each combination that declares whole: every declared function the library
// exports binds, and every size, alignment, member offset and member size of
// its complete tags and typedefs equals what a program gcc compiles from the
// same header prints. The combinations that do not declare whole yet are
// listed as such and must still stop (with a SyntaxError at a position),
// so the table below follows the parser as it grows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { Scope, parse } = require('../../lib/declare');
const headers = require('../support/real-headers');

// Per header (by its name in test/support/real-headers.js), the
// combinations "<dialect> <form>" that declare whole.
const DECLARES_WHOLE = {
  'zlib.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'bzlib.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'lzma.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'expat.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'png.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'gmp.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'yaml.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'uuid/uuid.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'openssl/evp.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'libxml2': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'sqlite3.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'stdio.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'stdlib.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'string.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'time.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'netdb.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'pthread.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'signal.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
  'unistd.h': ['c11 -E -P', 'c11 -E -dD', 'default -E -P', 'default -E -dD'],
};

test('the table of headers that declare whole names known headers and combinations', () => {
  const combinations = headers.DIALECTS.flatMap((d) => headers.FORMS.map((f) => `${d.name} ${f.name}`));
  for (const [name, listed] of Object.entries(DECLARES_WHOLE)) {
    assert.ok(headers.HEADERS.some((h) => h.name === name), `${name} is not a header of the list`);
    for (const combination of listed) assert.ok(combinations.includes(combination), `${name}: no combination "${combination}"`);
  }
});

const tools = headers.toolsMissing();
// Closes a library even when it declares a function named close (unistd.h).
const dispose = Symbol.dispose ?? Symbol.for('nodejs.dispose');

// Declared functions of `scope` whose symbol the library exports (the one
// an asm label names, where the scope records labels in `symbols`) that do
// not bind, as messages, and how many did.
function bindAll(set, scope, header, exported) {
  const lib = set.open(header.library);
  const failures = [];
  let bound = 0;
  try {
    for (const name of scope.functions.keys()) {
      if (!exported.has(scope.symbols?.get(name) ?? name)) continue;
      try {
        const fn = lib[name];
        if (typeof fn === 'function') bound++;
        else failures.push(`${name}: bound as ${typeof fn}`);
      } catch (error) {
        failures.push(`${name}: ${error.message}`);
      }
    }
  } finally {
    lib[dispose]();
  }
  return { failures, bound };
}

// Every answer of the front end that gcc's differs from, as messages.
function layoutMismatches(questions, gcc) {
  const mismatches = [];
  for (const [expr, value] of questions) {
    if (gcc.bitFields.includes(expr)) mismatches.push(`${expr}: gcc refuses a bit-field, the front end gives ${value}`);
    else if (!gcc.values.has(expr)) mismatches.push(`${expr}: gcc gave no value`);
    else if (gcc.values.get(expr) !== value) mismatches.push(`${expr}: front end ${value}, gcc ${gcc.values.get(expr)}`);
  }
  return mismatches;
}

for (const header of headers.HEADERS) {
  const skip = tools ?? headers.headerMissing(header);
  test(`real header ${header.name}: declared whole as gcc writes it`, { skip }, async (t) => {
    const whole = DECLARES_WHOLE[header.name] ?? [];
    const exported = headers.exportedFunctions(headers.libraryFile(header.library));
    for (const dialect of headers.DIALECTS) {
      // Layout questions of each form that declared whole, answered by one
      // program per dialect.
      const asked = [];
      for (const form of headers.FORMS) {
        const combination = `${dialect.name} ${form.name}`;
        await t.test(combination, (tt) => {
          const pre = headers.preprocess(header, dialect, form);
          assert.equal(pre.error, undefined, `gcc ${combination} failed`);
          let set;
          let stop;
          try {
            set = declare(pre.text);
          } catch (error) {
            stop = error;
          }
          if (!whole.includes(combination)) {
            assert.ok(stop !== undefined,
              `${header.name} ${combination} declares whole now: add it to DECLARES_WHOLE`);
            assert.ok(stop instanceof SyntaxError && Number.isInteger(stop.line) && Number.isInteger(stop.column),
              `${header.name} ${combination} stops with a ${stop?.name}, not a SyntaxError at a position: ${stop?.stack}`);
            tt.diagnostic(`stops: ${headers.describeStop(pre.text, stop)}`);
            return;
          }
          if (stop !== undefined) assert.fail(`${header.name} ${combination} stops: ${headers.describeStop(pre.text, stop)}`);

          const scope = new Scope();
          parse(pre.text, scope);
          const { failures, bound } = bindAll(set, scope, header, exported);
          assert.deepEqual(failures, [], `functions of ${header.library} that do not bind`);
          assert.ok(bound > 0, `none of the declared functions is exported by ${header.library}`);
          asked.push({ form, questions: headers.layoutQuestions(scope, pre.text) });
          tt.diagnostic(`${bound} exported functions bound, of ${scope.functions.size} declared`);
        });
      }
      if (asked.length === 0) continue;
      await t.test(`${dialect.name}: layout equals gcc's`, (tt) => {
        const exprs = [...new Set(asked.flatMap(({ questions }) => [...questions.keys()]))];
        const gcc = headers.gccLayout(header, dialect, exprs);
        for (const { form, questions } of asked) {
          assert.deepEqual(layoutMismatches(questions, gcc), [], `layout of ${header.name} ${dialect.name} ${form.name}`);
        }
        tt.diagnostic(`${exprs.length} layout values compared`);
      });
    }
  });
}

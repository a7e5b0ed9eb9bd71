'use strict';
// What a generated module keeps of what a header declared: with `only`
// (a name test), the declarations and macros whose names it accepts and
// every declaration those use, found through the names their text
// mentions; without it, everything the header itself (not the compiler)
// declared. Order stays the header's, so each kept declaration still
// follows what it uses.

// The test `--only` values make: a value written /.../flags is a regular
// expression, any other a name prefix; a name passes if any accepts it.
function nameTest(values) {
  if (values === undefined || values.length === 0) return undefined;
  const tests = values.map((value) => {
    const re = /^\/(.*)\/([a-z]*)$/s.exec(value);
    if (re) {
      let pattern;
      try {
        pattern = new RegExp(re[1], re[2]);
      } catch (error) {
        throw new UsageError(`--only ${value}: ${error.message}`);
      }
      return (name) => { pattern.lastIndex = 0; return pattern.test(name); };
    }
    return (name) => name.startsWith(value);
  });
  return (name) => tests.some((t) => t(name));
}

class UsageError extends Error {}

const namesOf = (declaration) => Object.values(declaration.defines).flat();

// { declarations, macros (Map), leftOut, passedOver } kept from `read`
// (readPreprocessed's result) by the name test `accepts`.
function select(read, accepts) {
  const { declarations, macros, leftOut, passedOver } = read;
  const macrosKept = new Map();
  for (const [name, macro] of macros) {
    if (macro.builtin) continue;
    if (accepts === undefined || accepts(name)) macrosKept.set(name, macro);
  }
  if (accepts === undefined) return { declarations, macros: macrosKept, leftOut, passedOver };

  // Which declarations define each name a declaration may use: a type or a
  // constant (functions are used by no declaration). A struct declared,
  // then given its body, has two.
  const definers = new Map();
  declarations.forEach((declaration, index) => {
    const { typedefs, tags, constants } = declaration.defines;
    for (const name of [...typedefs, ...tags, ...constants]) {
      if (!definers.has(name)) definers.set(name, []);
      definers.get(name).push(index);
    }
  });
  const kept = new Set();
  const work = [];
  const keep = (index) => {
    if (!kept.has(index)) {
      kept.add(index);
      work.push(index);
    }
  };
  declarations.forEach((declaration, index) => {
    if (namesOf(declaration).some(accepts)) keep(index);
  });
  for (const macro of macrosKept.values()) {
    if (macro.kind === 'alias') for (const index of definers.get(macro.target) ?? []) keep(index);
  }
  while (work.length) {
    const declaration = declarations[work.pop()];
    for (const name of declaration.uses) for (const index of definers.get(name) ?? []) keep(index);
  }
  return {
    declarations: declarations.filter((_, index) => kept.has(index)),
    macros: macrosKept,
    leftOut: leftOut.filter((entry) => entry.name !== null && accepts(entry.name)),
    passedOver: passedOver.filter((entry) => accepts(entry.name)),
  };
}

module.exports = { nameTest, select, UsageError };

'use strict';
// Pieces of the generated callers (function.js, async.js): each argument
// is one direct call of its codec's writer, with its slot and label in
// local constants.
const argumentNames = (count) => Array.from({ length: count }, (_, i) => `a${i}`);

// Locals for each argument's writer, slot and label, set once. They are
// `var`s: a `const` read from the inner callers is checked for its
// temporal dead zone on every read, which costs a check each time and
// bytecode enough to keep a caller of six arguments from being inlined.
const unpackSource = (count) => Array.from({ length: count },
  (_, i) => `var w${i} = writers[${i}], s${i} = slots[${i}], l${i} = labels[${i}];`).join('\n');

// Each argument written through DataView `dv` with codec context `context`.
const writeSource = (count, dv, context) => Array.from({ length: count },
  (_, i) => `w${i}(${dv}, s${i}, a${i}, l${i}, ${context});`).join('\n    ');

// A caller's signature as C spells it, for the name of its generated code.
const signatureText = (result, params) => `${result.name} (${params.map((type) => type.name).join(', ')})`;

module.exports = { argumentNames, unpackSource, writeSource, signatureText };

'use strict';
// Function types as callbacks see them: the function type behind a type
// given as a function or as a pointer to one, and whether two signatures
// are the same (their C spellings agree: result, parameters, `...`).

function functionTypeOf(type) {
  if (type?.kind === 'function') return type;
  if (type?.kind === 'pointer' && type.target?.kind === 'function') return type.target;
  return undefined;
}

function sameSignature(a, b) {
  return a === b || a.name === b.name;
}

module.exports = { functionTypeOf, sameSignature };

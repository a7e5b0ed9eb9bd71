'use strict';
// Function types as callbacks see them: the function type behind a type
// given as a function or as a pointer to one, and whether two signatures
// are the same (result, parameters, `...`, with the same layouts).
const { sameType } = require('../types/model');

function functionTypeOf(type) {
  if (type?.kind === 'function') return type;
  if (type?.kind === 'pointer' && type.target?.kind === 'function') return type.target;
  return undefined;
}

function sameSignature(a, b) {
  return a === b || (a.name === b.name && compatible(a, b, new Map()));
}

// Whether values of `a` and `b` have one layout and meaning. Spellings
// alone do not tell: two declaration sets may each have a `struct config`
// of their own. Records are compatible when their tags, sizes and fields
// are; `seen` holds the pairs under comparison, so a record that points to
// itself is assumed compatible while its fields are compared.
function compatible(a, b, seen) {
  if (a === b) return true;
  if (a.kind !== b.kind) return false;
  switch (a.kind) {
    case 'int': case 'float': case 'bool': case 'void': return sameType(a, b);
    case 'enum': return a.name === b.name && compatible(a.base, b.base, seen);
    case 'pointer': return a.targetConst === b.targetConst && compatible(a.target, b.target, seen);
    case 'array': return a.length === b.length && compatible(a.element, b.element, seen);
    case 'function':
      return a.variadic === b.variadic && a.params.length === b.params.length
        && compatible(a.result, b.result, seen)
        && a.params.every((p, i) => compatible(p.type, b.params[i].type, seen));
    case 'struct': case 'union': {
      if (seen.get(a)?.has(b)) return true;
      if (!seen.has(a)) seen.set(a, new Set());
      seen.get(a).add(b);
      return a.name === b.name && a.complete === b.complete && a.size === b.size
        && a.fields.length === b.fields.length
        && a.fields.every((f, i) => f.name === b.fields[i].name && f.offset === b.fields[i].offset
          && compatible(f.type, b.fields[i].type, seen));
    }
    default: return false;
  }
}

module.exports = { functionTypeOf, sameSignature };

'use strict';
// Error texts for values that do not fit a type. `where` names the place:
// "strlen: parameter 1 (s)", "struct timeval.tv_sec", ...

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'object') {
    const name = value.constructor?.name;
    if (!name || name === 'Object') return 'an object';
    return /^[AEIO]/.test(name) ? `an ${name}` : `a ${name}`;
  }
  if (typeof value === 'string') return 'a string';
  if (typeof value === 'function') return 'a function';
  return `${typeof value} ${String(value)}`;
}

function typeError(where, expected, value) {
  return new TypeError(`${where}: expected ${expected}, got ${describe(value)}`);
}

function rangeError(where, message) {
  return new RangeError(`${where}: ${message}`);
}

module.exports = { describe, typeError, rangeError };

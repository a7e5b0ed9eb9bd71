'use strict';
// Error texts for values that do not fit a type. `where` names the place:
// "strlen: parameter 1 (s)", "struct timeval.tv_sec", ...
const { isProxy } = require('node:util').types;

// Whether `value` is a Proxy whose revoke() was called: every operation on
// it throws, and Array.isArray, which runs no trap, tells.
function isRevokedProxy(value) {
  if (!isProxy(value)) return false;
  try {
    Array.isArray(value);
    return false;
  } catch {
    return true;
  }
}

// A Proxy is named as one: what its traps say it is may not be so.
function describeValue(value) {
  if (value === null) return 'null';
  if (value === undefined) return 'undefined';
  if (isProxy(value)) return isRevokedProxy(value) ? 'a revoked Proxy' : 'a Proxy';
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
  return new TypeError(`${where}: expected ${expected}, got ${describeValue(value)}`);
}

function rangeError(where, message) {
  return new RangeError(`${where}: ${message}`);
}

module.exports = { describeValue, typeError, rangeError, isRevokedProxy };

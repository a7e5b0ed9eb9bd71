'use strict';
// A type given to the front end's functions: a type name, parsed by the
// declarations at hand, or a type object they made. A malformed or unknown
// name, or an object merely shaped like a type, is a TypeError that names
// the function and parameter (`where`, as in "alloc: type").
const { isType } = require('./model');
const { describeValue } = require('../value-errors');

function typeArgument(value, resolve, where) {
  if (typeof value === 'string') {
    try {
      return resolve(value);
    } catch (error) {
      if (!(error instanceof SyntaxError)) throw error;
      throw new TypeError(`${where} "${value}": ${error.message}`);
    }
  }
  if (isType(value)) return value;
  const got = value !== null && typeof value === 'object' ? `${describeValue(value)} that is not a type object` : describeValue(value);
  throw new TypeError(`${where}: expected a type name or a type object, got ${got}`);
}

module.exports = { typeArgument };

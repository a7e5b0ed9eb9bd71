'use strict';
// The bindings' fast object, the one native path of the front end: bound
// calls, bound pool calls and fast closures (see the README's Fast paths).
const bindings = require('../bindings');

const fast = bindings[Symbol.for('vantrel.fast')];
if (fast === undefined) throw new Error('vantrel: the native addon has no fast object; rebuild it');

module.exports = { fast };

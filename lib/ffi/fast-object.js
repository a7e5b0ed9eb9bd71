'use strict';
// The bindings' fast object, the one native path of the front end: bound
// calls, bound pool calls and fast closures (see the README's Fast paths).
// Loading it checks once that the addon describes the running target as
// its platform record does (types/platform.js), which everything above
// lays out and encodes by.
const bindings = require('../bindings');
const { hostPlatform } = require('../types/platform');

const fast = bindings[Symbol.for('vantrel.fast')];
if (fast === undefined) throw new Error('vantrel: the native addon has no fast object; rebuild it');

const platform = hostPlatform();
for (const key of ['longBits', 'pointerBits', 'wcharBits']) {
  if (platform[key] !== fast.abi[key]) {
    throw new Error(`vantrel: the addon has ${key} ${fast.abi[key]} where ${platform.name} has ${platform[key]}`);
  }
}

module.exports = { fast };

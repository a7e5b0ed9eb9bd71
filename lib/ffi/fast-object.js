'use strict';
// The bindings' fast object, the one native path of the front end: bound
// calls, bound pool calls and fast closures (see the README's Fast paths).
// Loading it checks once that the addon describes the running target as
// its platform record does (types/platform.js), which everything above
// lays out and encodes by.
const pelmor = require('../../pelmor');
const bindings = require('../bindings');
const { hostPlatform } = require('../types/platform');

const fast = bindings[Symbol.for('vantrel.fast')];
if (fast === undefined) throw new Error('vantrel: the native addon has no fast object; rebuild it');

// `long`'s width as the addon was built: FFI_TYPES.longlong is the signed
// libffi descriptor as wide as `long`, so it is int64's or int32's.
function addonLongBits() {
  const { FFI_TYPES } = bindings;
  const longAddress = pelmor.address(FFI_TYPES.longlong);
  if (longAddress === pelmor.address(FFI_TYPES.int64)) return 64;
  if (longAddress === pelmor.address(FFI_TYPES.int32)) return 32;
  throw new Error('vantrel: FFI_TYPES.longlong is neither int64 nor int32');
}

const platform = hostPlatform();
const reported = { longBits: addonLongBits(), pointerBits: 8 * pelmor.pointerSize };
for (const [key, bits] of Object.entries(reported)) {
  if (platform[key] !== bits) {
    throw new Error(`vantrel: the addon has ${key} ${bits} where ${platform.name} has ${platform[key]}`);
  }
}

module.exports = { fast };

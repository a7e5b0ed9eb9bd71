'use strict';
// Which native paths the front end takes, fixed when it is loaded: the
// bindings' fast object (bound calls, bound pool calls, fast closures), or
// with VANTREL_RAW_BINDINGS=1 in the environment the raw bindings alone
// (ffi_call, ffi_call_async, Callback). `fast` is null in raw mode.
const bindings = require('../bindings');

const raw = process.env.VANTREL_RAW_BINDINGS === '1';
const fast = raw ? null : bindings[Symbol.for('vantrel.fast')] ?? null;

module.exports = { raw: fast === null, fast };

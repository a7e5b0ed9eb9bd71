'use strict';
// The package entry: the front end, with the raw layer beside it.
const { declare } = require('./declarations');
const { Pointer } = require('./memory/pointer');
const { Callback } = require('./callback/callback');
const bindings = require('./bindings');
// Makes Pointers to functions callable (pointer.fn).
require('./call/pointer-function');

module.exports = { declare, Pointer, Callback, bindings };

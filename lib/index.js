'use strict';
// The package entry: the front end, with the raw layer beside it.
const { declare } = require('./declarations');
const { Pointer } = require('./memory/pointer');
const bindings = require('./bindings');

module.exports = { declare, Pointer, bindings };

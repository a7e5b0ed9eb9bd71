'use strict';
// The key under which a memory-backed object keeps its memory record
// ({ bytes, offset, type, address, resolve }); see views.js.
const MEMORY = Symbol('vantrel.memory');

module.exports = { MEMORY };

'use strict';
// The key under which a memory-backed object keeps its memory record
// ({ bytes, offset, type, address, resolve }); see views.js.
const MEMORY = Symbol('vantrel.memory');

// Set (true) on the type resolver of declarations made with
// `{ bigint: false }`: their 64-bit integers read as Numbers (codec.js).
const NUMBERS = Symbol('vantrel.numbers');

module.exports = { MEMORY, NUMBERS };

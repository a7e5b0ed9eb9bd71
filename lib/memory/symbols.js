'use strict';
// The key under which a memory-backed object keeps its memory record
// ({ bytes, offset, type, address, resolve }); see views.js.
const MEMORY = Symbol('vantrel.memory');

// The mark of a library's state (library.js): a function Pointer read from
// one of its calls, or through memory that a Pointer of its own reaches,
// carries that state as its owner, so that calling it follows the
// library's close.
const LIBRARY = Symbol('vantrel.library');
const libraryOf = (owner) => (owner !== undefined && owner !== null && owner[LIBRARY] === true ? owner : undefined);

// Set (true) on the type resolver of declarations made with
// `{ bigint: false }`: their 64-bit integers read as Numbers (codec.js).
const NUMBERS = Symbol('vantrel.numbers');

module.exports = { MEMORY, LIBRARY, libraryOf, NUMBERS };

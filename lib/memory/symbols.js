'use strict';
// The key under which a memory-backed object keeps its memory record
// ({ bytes, offset, type, address, resolve }); see views.js.
const MEMORY = Symbol('vantrel.memory');

// The mark of a library's state (library.js): a Pointer read from one of
// its calls or variables, or through memory that a Pointer of its own
// reaches, carries that state as its owner, so that calling the functions
// among them follows the library's close. What a callback is given, or
// memory JavaScript owns, carries none: nothing tells whose it is.
const LIBRARY = Symbol('vantrel.library');
const libraryOf = (owner) => (owner !== undefined && owner !== null && owner[LIBRARY] === true ? owner : undefined);

// The mark of a Callback's record (callback/callback.js): a call given a
// Pointer that carries it as its owner, for a function pointer, holds the
// callback until it returns, through the record's `running` and `unload`.
const CALLBACK = Symbol('vantrel.callback');

// Set (true) on the type resolver of declarations made with
// `{ bigint: false }`: their 64-bit integers read as Numbers (codec.js).
const NUMBERS = Symbol('vantrel.numbers');

module.exports = { MEMORY, LIBRARY, libraryOf, CALLBACK, NUMBERS };

'use strict';
// Functions at run-time addresses: `pointer.fn` for a Pointer to a function
// type (a vtable's field, a function-pointer variable or result, a callback's
// argument, a cast `dlsym` address) is a caller of that signature, with all
// a declared function has: its Promise form `async`, `variadic(...types)`
// for `...` types, `errno` (always read after its calls: nothing declares
// it for such a function), `type` and `pointer`.
//
// A caller is made once per (owner, function type, address) and shared by
// every Pointer that names them while it is reachable, since a field read
// gives a new Pointer each time and making a caller prepares a cif and
// frames; the cache holds it weakly, so that a program meeting ever new
// addresses (callbacks made and written into memory in turn, code from
// anywhere) does not keep a caller for each for good. Whether it may
// still be called follows the Pointer's owner: a library's state (its
// function Pointers: see memory/symbols.js) refuses calls once the library
// is closed, a Callback's record once the callback is released (calls
// under way hold either, see library.js, callback/callback.js); code from
// anywhere else (a Pointer made from a number, memory cast to a function)
// belongs to no library and is called as the user vouches.
const { useFunctions } = require('../memory/pointer');
const { libraryOf, CALLBACK } = require('../memory/symbols');
const { bindDeclared } = require('./declared');

// The state of code that no library unloads (its `depth` counts the calls
// of such code under way, as a library's does).
const NO_LIBRARY = Object.seal({ closed: false, depth: 0, running: 0, unload: null, label: 'none' });

// owner (or NO_LIBRARY) -> WeakMap(function type -> Map(address -> WeakRef(caller)))
const callers = new WeakMap();
// Drops the entry of a collected caller, unless a newer one took its place.
const forget = new FinalizationRegistry(({ byAddress, address, ref }) => {
  if (byAddress.get(address) === ref) byAddress.delete(address);
});

// What a Pointer that cannot be called points to, for messages.
function notCallable(target) {
  if (target === undefined) return 'an untyped Pointer; cast it to the function type first';
  if (target.kind === 'pointer' && target.target?.kind === 'function') {
    return `a Pointer to ${target.name}, where a function pointer is stored; read it first`;
  }
  return `a Pointer to ${target.name}`;
}

// The library state a caller of code owned by `owner` checks.
function stateOf(owner, label) {
  const library = libraryOf(owner);
  if (library !== undefined) return { library, ended: undefined };
  // A Callback's record, which its calls hold as a library's are held
  // (closed once released; a release waits for calls under way).
  if (owner !== undefined && owner !== null && owner[CALLBACK] === true) {
    return { library: owner, ended: () => new Error(`${label}: the callback has been released`) };
  }
  return { library: NO_LIBRARY, ended: undefined };
}

function functionOf(pointer, address, target, owner, resolve) {
  if (target?.kind !== 'function') throw new TypeError(`Pointer.fn: expected a Pointer to a function, got ${notCallable(target)}`);
  const key = owner ?? NO_LIBRARY;
  let byType = callers.get(key);
  if (byType === undefined) {
    byType = new WeakMap();
    callers.set(key, byType);
  }
  let byAddress = byType.get(target);
  if (byAddress === undefined) {
    byAddress = new Map();
    byType.set(target, byAddress);
  }
  let caller = byAddress.get(address)?.deref();
  if (caller === undefined) {
    const name = `function at ${pointer}`;
    const { library, ended } = stateOf(owner, name);
    caller = bindDeclared({
      name, type: target, address, library, errno: true, resolve, owner, ended,
    });
    const ref = new WeakRef(caller);
    byAddress.set(address, ref);
    forget.register(caller, { byAddress, address, ref });
  }
  return caller;
}

useFunctions(functionOf);

module.exports = { functionOf };

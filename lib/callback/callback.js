'use strict';
// Callback: a JavaScript function with a C-callable address of its own, for
// native code that keeps a function pointer beyond one call (handlers,
// thread start routines, functions registered with a library). It is a
// Pointer to its function type, so it goes wherever that function-pointer
// type is expected: a parameter, a struct field, memory.
//
// Lifetime: the closure lives while the Callback is reachable (or memory it
// was written into) and until release() or Symbol.dispose, whichever comes
// first. release() marks it released at once: calls made from then on that
// pass it are refused. Calls already under way that were given it (as a
// function-pointer argument, or as the code `callback.fn` calls) hold it,
// as calls of a library hold the library through its close(): the closure
// and its function stay as they were until the last of those returns (or,
// on the pool, settles), and that one ends the release. With no such call
// the JavaScript function goes at once, and the closure's code is freed
// when the collector next finds it unreachable. Native code that kept the
// pointer beyond the call that was given it (memory, a registry, a thread
// of its own) and calls it after release() reaches freed code: that is the
// caller's to prevent.
const { Pointer } = require('../memory/pointer');
const { CALLBACK } = require('../memory/symbols');
const { createClosure } = require('./closure');
const { markUncloneable } = require('../memory/uncloneable');

const dispose = Symbol.dispose ?? Symbol.for('nodejs.dispose');

// The record of a Callback: what every Pointer made from it, and every
// memory it is written into, holds (as the Pointer's owner), rather than the
// closure, so release() reaches them all. `holder.fn` is what the closure
// calls; `closure` keeps the closure Buffer alive, and is null once
// released. The closure's own JavaScript function (a strong reference of
// the core) sees only `holder`: were it to reach the closure Buffer, that
// reference would keep the Buffer alive forever.
//
// Calls that hold it keep the protocol a library's state keeps for its
// calls (library.js): `depth` counts the calls of its own code (`fn`) under
// way on this thread, `running` the other calls holding it (those given it
// as an argument, and its Promise-form calls), each incrementing it before
// native code can reach the closure and decrementing it when done; the
// last to end calls `unload` if a release() left one, which goes only once
// both are 0. Until then `lingering` keeps the closure Buffer. Only the
// JavaScript thread that made the Callback touches any of this.
class CallbackState {
  constructor(holder, closure) {
    this.holder = holder;
    this.closure = closure;
    this.lingering = null;
    this.depth = 0;
    this.running = 0;
    this.unload = null;
    this.label = 'callback';
    this[CALLBACK] = true;
  }

  // Calls that check a library's `closed` refuse a released callback alike.
  get closed() { return this.closure === null; }

  release() {
    if (this.closure === null) return;
    if (this.running > 0 || this.depth > 0) {
      this.lingering = this.closure;
      this.closure = null;
      this.unload = () => {
        if (this.running > 0 || this.depth > 0) return;
        this.unload = null;
        this.lingering = null;
        this.holder.fn = null;
      };
      return;
    }
    this.holder.fn = null;
    this.closure = null;
  }
}

class Callback extends Pointer {
  #state;

  // `type`: a function type or a pointer to one; `label` names it in errors.
  constructor(type, fn, { label, resolve } = {}) {
    if (typeof fn !== 'function') throw new TypeError(`${label ?? 'callback'}: expected a function, got ${typeof fn}`);
    const holder = { fn };
    const closure = createClosure(type, holder, label ?? `callback ${type.name}`, resolve);
    const state = new CallbackState(holder, closure.buffer);
    super(closure.address, type.kind === 'pointer' ? type.target : type, { owner: state, resolve });
    this.#state = state;
    markUncloneable(this);
  }

  get released() { return this.#state.closure === null; }

  // Harmless when repeated; returns at once, also while calls hold it.
  release() { this.#state.release(); }

  [dispose]() { this.release(); }

  [Symbol.for('nodejs.util.inspect.custom')]() {
    const state = this.released ? ' (released)' : '';
    return `Callback<${this.target.name}> ${this.toString()}${state}`;
  }
}

module.exports = { Callback };

'use strict';
// Callback: a JavaScript function with a C-callable address of its own, for
// native code that keeps a function pointer beyond one call (handlers,
// thread start routines, functions registered with a library). It is a
// Pointer to its function type, so it goes wherever that function-pointer
// type is expected: a parameter, a struct field, memory.
//
// Lifetime: the closure lives while the Callback is reachable (or memory it
// was written into, or a call it was passed to) and until release() or
// Symbol.dispose, whichever comes first. release() lets the JavaScript
// function go at once; the closure's code is freed when the collector next
// finds it unreachable. Native code that calls it after release() reaches
// freed code: that is the caller's fault.
const { Pointer } = require('../memory/pointer');
const { createClosure } = require('./closure');
const { markUncloneable } = require('../memory/uncloneable');

const dispose = Symbol.dispose ?? Symbol.for('nodejs.dispose');

class Callback extends Pointer {
  // { holder, closure }: `holder.fn` is what the closure calls, `closure`
  // keeps the closure alive. Every Pointer made from this one, and every
  // memory it is written into, holds this record rather than the closure,
  // so release() reaches them all. The closure's own JavaScript function
  // (a strong reference of the core) sees only `holder`: were it to reach
  // the closure Buffer, that reference would keep the Buffer alive forever.
  #state;

  // `type`: a function type or a pointer to one; `label` names it in errors.
  constructor(type, fn, { label, resolve } = {}) {
    if (typeof fn !== 'function') throw new TypeError(`${label ?? 'callback'}: expected a function, got ${typeof fn}`);
    const holder = { fn };
    const closure = createClosure(type, holder, label ?? `callback ${type.name}`, resolve);
    const state = { holder, closure: closure.buffer };
    super(closure.address, type.kind === 'pointer' ? type.target : type, { owner: state, resolve });
    this.#state = state;
    markUncloneable(this);
  }

  get released() { return this.#state.closure === null; }

  // Harmless when repeated.
  release() {
    const state = this.#state;
    state.holder.fn = null;
    state.closure = null;
  }

  [dispose]() { this.release(); }

  [Symbol.for('nodejs.util.inspect.custom')]() {
    const state = this.released ? ' (released)' : '';
    return `Callback<${this.target.name}> ${this.toString()}${state}`;
  }
}

module.exports = { Callback };

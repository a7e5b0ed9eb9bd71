'use strict';
// An opened library: every function of its declarations as a property,
// bound (looked up, with its call prepared) when first read. close() or
// Symbol.dispose unloads it; its functions then throw instead of calling
// freed code. A declared function named like a method (close, symbol)
// shadows it; Symbol.dispose always closes.
const { Pointer } = require('./memory/pointer');
const { bindDeclared } = require('./call/declared');
const dl = require('./call/dl');

const dispose = Symbol.dispose ?? Symbol.for('nodejs.dispose');

const FLAGS = ['lazy', 'global', 'deepBind'];

// `functions`: what may be named in `errno`.
function optionsOf(options, functions) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') throw new TypeError('open: options must be an object');
  const known = new Set([...FLAGS, 'errno']);
  for (const key of Object.keys(options)) {
    if (!known.has(key)) throw new TypeError(`open: unknown option "${key}"`);
  }
  for (const flag of FLAGS) {
    if (options[flag] !== undefined && typeof options[flag] !== 'boolean') {
      throw new TypeError(`open: ${flag} must be a boolean`);
    }
  }
  const { errno } = options;
  if (errno !== undefined && typeof errno !== 'boolean'
      && !(Array.isArray(errno) && errno.every((name) => typeof name === 'string'))) {
    throw new TypeError('open: errno must be true, false or an array of function names');
  }
  const undeclared = Array.isArray(errno) ? errno.find((name) => !functions.has(name)) : undefined;
  if (undeclared !== undefined) throw new TypeError(`open: errno names ${undeclared}, which is not declared`);
  return options;
}

class Library {
  #state;
  #resolve;
  #symbols;

  // `functions`: name -> function type; `resolve`: type names; `symbols`:
  // name -> the symbol an asm label gave it; `statics`: functions the
  // header declared static, which have no symbol.
  constructor(path, options, functions, resolve, { symbols = new Map(), statics = new Map() } = {}) {
    if (path !== null && typeof path !== 'string') throw new TypeError('open: path must be a string or null');
    const opts = optionsOf(options, functions);
    const handle = dl.dlopen(path, dl.mode(opts));
    const label = path ?? 'the process';
    if (handle === null) throw new Error(dl.dlerror() ?? `cannot open ${label}`);
    // `running`: calls of its functions under way (on this thread or the
    // pool); `unload`: the dlclose that close() left for them to make.
    const state = {
      handle,
      path,
      label,
      closed: false,
      running: 0,
      unload: null,
    };
    this.#state = state;
    this.#resolve = resolve;
    this.#symbols = symbols;
    const wantsErrno = (name) => opts.errno === true || (Array.isArray(opts.errno) && opts.errno.includes(name));
    for (const name of statics.keys()) {
      if (functions.has(name)) continue;
      Object.defineProperty(this, name, {
        configurable: true,
        enumerable: false,
        get: () => { throw new Error(`${name} is static in the header: it has no symbol to bind`); },
      });
    }
    for (const [name, type] of functions) {
      Object.defineProperty(this, name, {
        configurable: true,
        enumerable: true,
        get: () => {
          const bound = bindDeclared({
            name, type, address: this.#lookup(name), library: state, errno: wantsErrno(name), resolve,
          });
          Object.defineProperty(this, name, { value: bound, enumerable: true });
          return bound;
        },
      });
    }
  }

  // What open was given: null for the process (messages say "the process").
  get path() { return this.#state.path; }

  get closed() { return this.#state.closed; }

  // The address of a symbol (a variable, say), as a `void *` Pointer that
  // casts by the declarations' type names.
  symbol(name) {
    if (typeof name !== 'string') throw new TypeError('symbol: name must be a string');
    return new Pointer(this.#lookup(name), undefined, { resolve: this.#resolve });
  }

  close() {
    const state = this.#state;
    if (state.closed) return;
    state.closed = true;
    // While calls are under way (a callback closing it, a Promise-form call
    // on the pool) the code they run stays loaded: the last to return
    // unloads it, and cannot report a failure of dlclose.
    if (state.running > 0) {
      state.unload = () => {
        state.unload = null;
        dl.dlclose(state.handle);
      };
      return;
    }
    if (dl.dlclose(state.handle) !== 0) throw new Error(dl.dlerror() ?? `cannot close ${state.label}`);
  }

  [dispose]() { Library.prototype.close.call(this); }

  // The address of the symbol `name` stands for: its asm label's, if the
  // declarations gave it one, else its own.
  #lookup(name) {
    const state = this.#state;
    if (state.closed) throw new Error(`${name}: library ${state.label} is closed`);
    const symbol = this.#symbols.get(name) ?? name;
    dl.dlerror(); // clears an old message, so the next one is ours
    const address = dl.dlsym(state.handle, symbol);
    if (address === null) {
      const reason = dl.dlerror();
      const what = symbol === name ? `symbol ${name}` : `symbol ${symbol} (${name}'s asm label)`;
      throw new Error(`${what} not found in ${state.label}${reason ? `: ${reason}` : ''}`);
    }
    return address.address;
  }
}

module.exports = { Library };

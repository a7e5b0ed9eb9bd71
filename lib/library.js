'use strict';
// An opened library: every function of its declarations as a property,
// bound (looked up, with its call prepared) when first read, and every
// variable as a property that reads and writes the library's object
// (memory/variable.js), looked up when first used. A macro that names a
// function or variable (`#define mpz_init __gmpz_init`) is a property that
// is the same one. close() or Symbol.dispose unloads it; its functions then
// throw instead of calling freed code, and its variables instead of reading
// unmapped memory. A declared function the library lacks reads as a
// function that throws, naming it and the library, when called; has(name)
// tells whether the library has a function or variable. A declared function
// or variable named like a method (close, symbol, has) shadows it;
// Symbol.dispose always closes.
const { Pointer } = require('./memory/pointer');
const { variableAccess } = require('./memory/variable');
const { bindDeclared } = require('./call/declared');
const dl = require('./call/dl');
const { LIBRARY } = require('./memory/symbols');

const dispose = Symbol.dispose ?? Symbol.for('nodejs.dispose');

const FLAGS = ['lazy', 'global', 'deepBind'];

// The process's global scope (the executable, its libraries and those
// loaded RTLD_GLOBAL), opened once when a variable first needs it.
let globalScope = null;

// On Linux the dynamic linker binds a library's references to its own
// exported variables through the global scope first, so the object its code
// uses may be a copy elsewhere: an executable that refers to libc's
// `timezone` or `stdin` gets a copy of its own (a copy relocation) that libc
// then uses too, while dlsym on libc's handle still answers libc's unused
// original. So a variable the library has is looked up in the global scope
// first, as the linker does; RTLD_DEEPBIND puts the library's own first.
function boundAddress(name, own, deepBind) {
  if (process.platform !== 'linux' || deepBind) return own;
  globalScope ??= dl.dlopen(null, dl.mode({}));
  const found = globalScope === null ? null : dl.dlsym(globalScope, name);
  return found === null ? own : found.address;
}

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

  // `functions`: name -> function type; `resolve`: type names;
  // `variables`: name -> { type, constQual }; `aliases`: name -> the name
  // of a function or variable it stands for; `symbols`: name -> the symbol
  // an asm label gave it; `statics`: functions the header declared static,
  // which have no symbol.
  constructor(path, options, functions, resolve, {
    variables = new Map(), aliases = new Map(), symbols = new Map(), statics = new Map(),
  } = {}) {
    if (path !== null && typeof path !== 'string') throw new TypeError('open: path must be a string or null');
    const opts = optionsOf(options, functions);
    const handle = dl.dlopen(path, dl.mode(opts));
    const label = path ?? 'the process';
    if (handle === null) throw new Error(dl.dlerror() ?? `cannot open ${label}`);
    // `depth`: calls of its functions under way on this thread (nested
    // ones from callbacks counted); `running`: its calls under way on the
    // pool; `unload`: the dlclose that close() left for them to make.
    const state = {
      handle,
      path,
      label,
      closed: false,
      depth: 0,
      running: 0,
      unload: null,
      [LIBRARY]: true,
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
          const bound = this.#bind(name, type, wantsErrno(name));
          Object.defineProperty(this, name, { value: bound, enumerable: true });
          return bound;
        },
      });
    }
    for (const [name, variable] of variables) {
      let access = null;
      const reach = () => {
        if (state.closed) throw new Error(`${name}: library ${state.label} is closed`);
        access ??= variableAccess(name, variable, boundAddress(symbols.get(name) ?? name, this.#lookup(name), opts.deepBind), resolve, state);
        return access;
      };
      Object.defineProperty(this, name, {
        configurable: true,
        enumerable: true,
        get: () => reach().get(),
        set: (value) => reach().set(value),
      });
    }
    for (const [name, target] of aliases) {
      if (!functions.has(target) && !variables.has(target)) continue;
      Object.defineProperty(this, name, {
        configurable: true,
        enumerable: true,
        get: () => this[target],
        set: (value) => { this[target] = value; },
      });
    }
  }

  // What open was given: null for the process (messages say "the process").
  get path() { return this.#state.path; }

  get closed() { return this.#state.closed; }

  // The address of a symbol (a variable, say), as a `void *` Pointer that
  // casts by the declarations' type names. It belongs to the library:
  // functions reached through it follow its close.
  symbol(name) {
    if (typeof name !== 'string') throw new TypeError('symbol: name must be a string');
    return new Pointer(this.#lookup(name), undefined, { owner: this.#state, resolve: this.#resolve });
  }

  close() {
    const state = this.#state;
    if (state.closed) return;
    state.closed = true;
    // While calls are under way (a callback closing it, a Promise-form call
    // on the pool) the code they run stays loaded: the last to return
    // unloads it, and cannot report a failure of dlclose. The outermost
    // call on this thread and each call on the pool try it as they return.
    if (state.running > 0 || state.depth > 0) {
      state.unload = () => {
        if (state.running > 0 || state.depth > 0) return;
        state.unload = null;
        dl.dlclose(state.handle);
      };
      return;
    }
    if (dl.dlclose(state.handle) !== 0) throw new Error(dl.dlerror() ?? `cannot close ${state.label}`);
  }

  // Whether the library has a symbol `name` (a declared function, a
  // variable): what tells an optional function present before calling it.
  has(name) {
    if (typeof name !== 'string') throw new TypeError('has: name must be a string');
    const { address, error } = this.#find(name, 'has');
    if (address === null && this.#state.closed) throw error();
    return address !== null;
  }

  [dispose]() { Library.prototype.close.call(this); }

  // The declared function `name`, or, where the library lacks it or is
  // closed, a stand-in that throws why when called: reading the property
  // (typeof, Object.entries, a spread) never throws.
  #bind(name, type, errno) {
    const state = this.#state;
    const { address, error } = this.#find(name, name);
    if (address !== null) {
      return bindDeclared({ name, type, address: address.address, library: state, errno, resolve: this.#resolve });
    }
    const missing = () => { throw error(); };
    Object.defineProperty(missing, 'name', { value: name });
    Object.defineProperty(missing, 'type', { value: type, enumerable: true });
    return missing;
  }

  #lookup(name) {
    const { address, error } = this.#find(name, name);
    if (address === null) throw error();
    return address.address;
  }

  // { address }: the address Pointer of the symbol `name` stands for (its
  // asm label's, if the declarations gave it one, else its own), or null
  // with `error`, which makes the error naming `where`, the symbol and the
  // library.
  #find(name, where) {
    const state = this.#state;
    if (state.closed) return { address: null, error: () => new Error(`${where}: library ${state.label} is closed`) };
    // No symbol's name holds a NUL (dlsym would refuse the name itself).
    if (name.includes('\0')) {
      return { address: null, error: () => new Error(`symbol ${JSON.stringify(name)} not found in ${state.label}: a name holds no NUL`) };
    }
    const symbol = this.#symbols.get(name) ?? name;
    dl.dlerror(); // clears an old message, so the next one is ours
    const address = dl.dlsym(state.handle, symbol);
    if (address !== null) return { address, error: undefined };
    const reason = dl.dlerror();
    const what = symbol === name ? `symbol ${name}` : `symbol ${symbol} (${name}'s asm label)`;
    return {
      address: null,
      error: () => new Error(`${what} not found in ${state.label}${reason ? `: ${reason}` : ''}`),
    };
  }
}

module.exports = { Library };

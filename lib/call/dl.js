'use strict';
// The dynamic loader, called through the bindings' StaticFunctions with
// the same machinery as any declared function.
const bindings = require('../bindings');
const { makeCaller } = require('./function');

const { StaticFunctions: S } = bindings;

const freeze = Object.freeze;
const INT = freeze({ kind: 'int', name: 'int', bits: 32, signed: true, text: null, size: 4, align: 4 });
const VOID = freeze({ kind: 'void', name: 'void' });
const CHAR = freeze({ kind: 'int', name: 'char', bits: 8, signed: true, text: 'char', size: 1, align: 1 });
const pointerTo = (target, targetConst) => freeze({
  kind: 'pointer', name: `${targetConst ? 'const ' : ''}${target.name} *`, target, targetConst, size: 8, align: 8,
});
const VOID_P = pointerTo(VOID, false);
const STRING = pointerTo(CHAR, true);

const open = { closed: false };
const noNames = (name) => { throw new TypeError(`no declarations for "${name}"`); };
function caller(name, result, ...types) {
  const params = types.map((type) => ({ name: null, type }));
  return makeCaller({ name, result, params, fnAddress: S[name], target: open, resolve: noNames }).caller;
}

const dlopen = caller('dlopen', VOID_P, STRING, INT);
const dlsym = caller('dlsym', VOID_P, VOID_P, STRING);
const dlclose = caller('dlclose', INT, VOID_P);
const dlerror = caller('dlerror', STRING);

// glibc's RTLD_DEEPBIND: a library's own symbols come before the global
// scope when it resolves its references (the bindings do not publish it).
const RTLD_DEEPBIND = 8;

function mode({ lazy = false, global = false, deepBind = false }) {
  let flags = (lazy ? bindings.RTLD_LAZY : bindings.RTLD_NOW) | (global ? bindings.RTLD_GLOBAL : bindings.RTLD_LOCAL);
  if (deepBind) {
    if (process.platform !== 'linux') throw new TypeError('open: deepBind is only available on Linux');
    flags |= RTLD_DEEPBIND;
  }
  return flags;
}

module.exports = { dlopen, dlsym, dlclose, dlerror, mode };

'use strict';
// The dynamic loader, called through the bindings' StaticFunctions with
// the same machinery as any declared function.
const bindings = require('../bindings');
const { makeCaller } = require('./function');
const { builtinTypes, pointerTo } = require('../types/model');
const { hostPlatform } = require('../types/platform');

const { StaticFunctions: S } = bindings;

const builtin = builtinTypes(hostPlatform());
const INT = builtin.get('int');
const VOID_P = pointerTo(builtin.get('void'));
const STRING = pointerTo(builtin.get('char'), true);

const open = { closed: false, depth: 0, running: 0, unload: null };
const noNames = (name) => { throw new TypeError(`no declarations for "${name}"`); };
function caller(name, result, ...types) {
  const params = types.map((type) => ({ name: null, type }));
  return makeCaller({ name, result, params, fnAddress: S[name], library: open, resolve: noNames }).caller;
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

'use strict';
// A declared function bound to its address in a library: the caller, plus
// `errno` (for functions opened to capture it; on Windows also
// `lastError`, GetLastError's value), `variadic(...types)` for
// functions with `...`, and `pointer`, its address as a Pointer. A
// variadic form calls the same function: its calls set the function's
// errno, which the form's `errno` shows too (and so for `async`).
const pelmor = require('../../pelmor');
const { Pointer } = require('../memory/pointer');
const { makeCaller } = require('./function');
const { promoted } = require('./variadic');
const { typeArgument } = require('../types/argument');

const FORM = Symbol('form');

// The caller stored for the names `extra`, if all are names and stored.
function speltForm(spelt, extra) {
  let node = spelt;
  for (const name of extra) {
    if (typeof name !== 'string') return undefined;
    node = node.get(name);
    if (node === undefined) return undefined;
  }
  return node.get(FORM);
}

function rememberSpelling(spelt, extra, form) {
  if (!extra.every((name) => typeof name === 'string')) return;
  let node = spelt;
  for (const name of extra) {
    let next = node.get(name);
    if (next === undefined) {
      next = new Map();
      node.set(name, next);
    }
    node = next;
  }
  node.set(FORM, form);
}

function defineErrno(caller, state) {
  Object.defineProperty(caller, 'errno', { get: () => state.errno, enumerable: true });
  if (process.platform === 'win32') {
    Object.defineProperty(caller, 'lastError', { get: () => state.lastError, enumerable: true });
  }
}

// `owner`: what its `pointer` belongs to (the library by default);
// `ended`: see makeCaller.
function bindDeclared({ name, type, address, library, errno, resolve, owner = library, ended }) {
  const fnAddress = pelmor.view(address, 0);
  const base = { name, fnAddress, library, errno, resolve, result: type.result, ended };
  const fixed = type.variadic ? type.params.length : undefined;
  const { caller, state } = makeCaller({ ...base, params: type.params, fixed, variadic: type.variadic });
  Object.defineProperty(caller, 'name', { value: name });
  Object.defineProperty(caller, 'type', { value: type, enumerable: true });
  Object.defineProperty(caller, 'pointer', {
    value: new Pointer(address, type, { owner, resolve }), enumerable: true,
  });
  if (errno) defineErrno(caller, state);
  if (type.variadic) {
    const forms = new Map(); // extra type names -> caller, one cif per distinct list
    // Extras given as names, as they were spelt: one Map per position down
    // to the caller, so a call through variadic(...) each time resolves
    // and promotes its names only once.
    const spelt = new Map();
    Object.defineProperty(caller, 'variadic', {
      value: (...extra) => {
        const known = speltForm(spelt, extra);
        if (known !== undefined) return known;
        const types = extra.map((t, i) => {
          const where = `${name}.variadic: type ${i + 1}`;
          return promoted(typeArgument(t, resolve, where), where);
        });
        const key = types.map((t) => t.name).join(', ');
        let form = forms.get(key);
        if (form === undefined) {
          const params = [...type.params, ...types.map((t) => ({ name: null, type: t }))];
          form = makeCaller({ ...base, name: `${name}(..., ${key})`, params, fixed, state }).caller;
          if (errno) defineErrno(form, state);
          forms.set(key, form);
        }
        rememberSpelling(spelt, extra, form);
        return form;
      },
    });
  }
  return caller;
}

module.exports = { bindDeclared };

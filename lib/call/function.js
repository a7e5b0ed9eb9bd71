'use strict';
// Declared functions as JavaScript functions. Everything is prepared when
// the function is bound: its cif and type records, the codecs of its
// parameters and result, and a frame of argument storage. A call checks
// and encodes each argument straight into the frame, calls, and decodes
// the result; scalar arguments allocate nothing. `caller.async` is the
// Promise form, on the worker pool (async.js).
const { codecOf, textTarget } = require('../memory/codec');
const { prepareCif } = require('../ffi/cif');
const { planFrame, Frame } = require('./frame');
const { makeAsyncCaller } = require('./async');
const { compile } = require('../generated');
const { argumentNames, unpackSource, writeSource } = require('./caller-source');

const KEEP = Symbol('vantrel.keep');

// Whether an argument of `type` may be (or hold) something the frame keeps
// for the call: a string it stores, or a closure for a JavaScript function.
function takesStrings(type) {
  switch (type.kind) {
    case 'pointer': return textTarget(type) !== undefined || type.target?.kind === 'function';
    case 'array': return takesStrings(type.element);
    case 'struct': case 'union': return type.fields.some((field) => takesStrings(field.type));
    default: return false;
  }
}

function parameterLabel(name, index, param) {
  return `${name}: parameter ${index + 1}${param.name ? ` (${param.name})` : ''}`;
}

// errno (and the Windows last error) after a function's last call, on this
// thread and on the pool.
function newErrnoState() {
  return { errno: 0, lastError: undefined, pool: { errno: undefined, lastError: undefined } };
}

function countError(name, expected, got, variadic) {
  const s = expected === 1 ? '' : 's';
  const hint = variadic ? `; pass extra arguments through ${name}.variadic(...types)` : '';
  return new TypeError(`${name}: expected ${expected} argument${s}, got ${got}${hint}`);
}

// The JavaScript body of a caller for `count` parameters, written out so
// that each argument is one direct codec call. The outermost call uses the
// first frame, whose parts are at hand in local constants; a call made
// while the function runs (from a callback) takes the frame of its depth.
// The library is checked after the arguments are encoded, since reading
// one (a getter, a Proxy) may have closed it; `target.running` counts the
// calls under way, so that a close() from a callback unloads the library
// only once they have returned (see Library.close). Where reading an
// argument can run JavaScript after an earlier one's address was taken
// (`tracking`), the frame confirms what it holds before the call and lets
// it go after (see frame.js).
function callerSource(count, hasResult, errno, strings, tracking) {
  const args = argumentNames(count).join(', ');
  const body = (dv, call) => `
    ${strings ? 'frame.scratchAt = frame.scratchStart;' : ''}
    ${writeSource(count, dv, 'frame')}
    ${tracking ? 'if (frame.heldCount !== 0) frame.confirmHeld();' : ''}
    if (target.closed) throw closedError();
    ${call}();
    ${errno ? 'state.errno = frame.lastErrno(); state.lastError = frame.lastError();' : ''}
    ${hasResult ? `return read(${dv}, 0, frame);` : ''}`;
  const release = `${strings ? 'frame.temporaries = null;' : ''}
    ${tracking ? 'if (frame.heldCount !== 0) frame.releaseHeld();' : ''}`;
  return `${unpackSource(count)}
const top = frames[0];
const topView = top.dataView;
const topCall = top.call;
let depth = 0;
function nested(${args}) {
  const outer = depth;
  const frame = frames[outer] ?? frameAt(outer);
  depth = outer + 1;
  target.running++;
  try {${body('frame.dataView', 'frame.call')}
  } finally {
    depth = outer;
    ${release}
    if (--target.running === 0 && target.unload !== null) target.unload();
  }
}
return function (${args}) {
  if (arguments.length !== ${count}) throw wrongCount(arguments.length);
  if (depth !== 0) return nested(${args});
  const frame = top;
  depth = 1;
  target.running++;
  try {${body('topView', 'topCall')}
  } finally {
    depth = 0;
    ${release}
    if (--target.running === 0 && target.unload !== null) target.unload();
  }
};`;
}

// A caller of `fnAddress` (an address Buffer) with `params` ({name, type}
// each) and `result`. `target` tells whether the library is still open.
// `state` receives errno after each call (and `state.pool` after each
// Promise-form call): a variadic form shares its function's.
function makeCaller({ name, result, params, fnAddress, target, errno, resolve, fixed, variadic, state = newErrnoState() }) {
  const types = params.map((param) => param.type);
  const { cif, keep } = prepareCif(result, types, name, fixed);
  const plan = planFrame(cif, types);
  const frames = [];
  const frameAt = (depth) => {
    frames[depth] = new Frame(plan, { cif, fn: fnAddress, errno, resolve });
    return frames[depth];
  };
  frameAt(0);
  const writers = types.map((type) => codecOf(type).write);
  const labels = params.map((param, i) => parameterLabel(name, i, param));
  const read = result.kind === 'void' ? null : codecOf(result).read;
  const wrongCount = (got) => countError(name, params.length, got, variadic);
  const closedError = () => new Error(`${name}: library ${target.label} is closed`);
  const body = callerSource(params.length, read !== null, errno, types.some(takesStrings), plan.tracking);
  const make = compile(['writers', 'slots', 'labels', 'read', 'frames', 'frameAt', 'state',
    'target', 'wrongCount', 'closedError'], body);
  const caller = make(writers, plan.slots, labels, read, frames, frameAt, state, target, wrongCount, closedError);
  // The cif points into its type records: they live as long as the caller.
  Object.defineProperty(caller, KEEP, { value: [cif, keep, fnAddress] });
  // The Promise form, with its binding and staging storage, is made when it
  // is first asked for: most functions are never called that way.
  let callAsync;
  Object.defineProperty(caller, 'async', {
    get() {
      callAsync ??= makeAsyncCaller({
        name, cif, keep, fnAddress, plan, writers, labels, read, target, resolve, wrongCount, closedError, errno,
        pool: state.pool,
      });
      return callAsync;
    },
  });
  return { caller, state };
}

module.exports = { makeCaller };

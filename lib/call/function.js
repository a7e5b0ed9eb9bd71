'use strict';
// Declared functions as JavaScript functions. Everything is prepared when
// the function is bound: its cif and type records, the codecs of its
// parameters and result, and a frame of argument storage. A call checks
// and encodes each argument straight into the frame, calls, and decodes
// the result; scalar arguments allocate nothing. `caller.async` is the
// Promise form, on the worker pool (async.js).
//
// The path of a call, from declaration to result:
// 1. declare() parses the C text (declare/) into type objects
//    (types/model.js), laid out by the target's platform record
//    (types/platform.js, types/layout.js).
// 2. open() loads the library (library.js); a function's first use looks
//    up its address and binds it (call/declared.js), which makes the
//    caller here: libffi's type records and the prepared cif
//    (ffi/ffi-types.js, ffi/cif.js), each parameter's codec
//    (memory/codec.js), a frame (call/frame.js: the result slot, a slot
//    per argument, scratch for short strings, and the argument-pointer
//    array aimed at the slots), and the invoker (ffi/invoke.js): a native
//    function bound once to those Buffers on the fast object, which takes
//    the strings given for `const char *` parameters.
// 3. A call runs the generated caller below: each argument's codec writes
//    it into its slot (a number as it is, wide text into scratch or a Buffer
//    of the frame's, JavaScript memory or a Pointer as its address, a
//    JavaScript function as a closure made for the call, callback/); a
//    string for a `const char *` is left to the native call;
//    what those addresses refer to is confirmed if later arguments could
//    have run JavaScript; the library is checked to be open.
// 4. The bound function encodes the `const char *` strings it was given
//    into its own storage and puts their addresses in their slots, then
//    calls the native function, through registers where
//    the signature allows and ffi_call otherwise, and stores errno if asked.
//    A closure called meanwhile runs its JavaScript (callback/closure.js),
//    directly on this thread or queued to it from another.
// 5. The result's codec reads the result slot into a JavaScript value (a
//    `const char *` result the bound function itself returns as its
//    string); the frame lets go of what it kept for the call.
const { codecOf, readerOf, textTarget, textListTarget } = require('../memory/codec');
const { prepareCif } = require('../ffi/cif');
const { planFrame, Frame, writeUnlessString } = require('./frame');
const { LONG_TEXT } = require('../ffi/invoke');
const { makeAsyncCaller } = require('./async');
const { compile } = require('../generated');
const { textProblem } = require('../memory/strings');
const { typeError } = require('../value-errors');
const { isVaList } = require('../types/model');
const { libraryOf } = require('../memory/symbols');
const { argumentNames, unpackSource, writeSource, signatureText } = require('./caller-source');

const KEEP = Symbol('vantrel.keep');

// Whether a result of `type` is UTF-8 text (`const char *`), which the
// native call itself returns as a string.
function isUtf8Result(type) {
  return type.kind === 'pointer' && !isVaList(type) && textTarget(type)?.bits === 8;
}

// Whether an argument of `type` may be (or hold) something the frame keeps
// for the call: a string it stores, an array of strings, or a closure for
// a JavaScript function.
function takesStrings(type) {
  switch (type.kind) {
    case 'pointer':
      return textTarget(type) !== undefined || textListTarget(type) !== undefined || type.target?.kind === 'function';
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
// that each argument is one direct codec call. `library.depth` counts the
// calls of the library's functions under way on this thread, and is the
// one counter a call keeps: the outermost (depth 0) uses the first frame,
// whose parts are at hand in local constants; a call made while one of the
// library's functions runs (from a callback, or a getter reading an
// argument) takes the frame of that depth, which no call under way uses;
// and a close() from a callback leaves the unload to the outermost call's
// return (see Library.close). The library is checked after the arguments
// are encoded, since reading one (a getter, a Proxy) may have closed it.
// Where reading an argument can run JavaScript after an earlier one's
// address was taken (`tracking`), the frame confirms what it holds before
// the call and lets it go after (see frame.js); where one may be a
// function pointer (`functions`), it lets go of the Callbacks it held for
// the call.
// `texts` are the parameters whose strings the frame's call itself takes
// and checks; should a later parameter's writer throw, or what JavaScript
// run meanwhile did (detached memory, a closed library) be found after
// the writes, a string before it that the call would refuse is reported
// instead, as it is where strings are checked as they are written (the
// Promise form): the first bad argument is named (textBefore).
// With `textResult` the native call returns the result, a string or null.
function callerSource(count, hasResult, errno, strings, tracking, functions, aggregates, texts, textResult) {
  const args = argumentNames(count).join(', ');
  const textArgs = texts.map((i) => `a${i}`).join(', ');
  const checks = `${tracking ? 'if (frame.heldCount !== 0) frame.confirmHeld();' : ''}
    if (library.closed) throw closedError();`;
  // A writer up to the first text parameter's throws what it found.
  const stepped = (dv) => writeSource(count, dv, 'frame').split('\n    ')
    .map((line, i) => (i > texts[0] ? `step = ${i}; ${line}` : line)).join('\n      ');
  const writes = (dv) => (texts.length === 0 ? `${writeSource(count, dv, 'frame')}
    ${checks}` : `let step = 0;
    try {
      ${stepped(dv)}
      step = ${count};
      ${checks}
    } catch (error) {
      throw textBefore(step, error, [${args}]);
    }`);
  // With one text parameter, a long string goes to the call's long entry.
  const one = texts.length === 1 ? `a${texts[0]}` : '';
  const got = textResult ? 'value = ' : '';
  const invoke = (call, callLong) => (texts.length !== 1 ? `${got}${call}(${textArgs});`
    : `if (typeof ${one} === 'string' && ${one}.length >= ${LONG_TEXT}) ${got}${callLong}(${one}); else ${got}${call}(${one});`);
  const result = (dv) => (textResult ? 'return value;' : `return read(${dv}, 0, frame);`);
  const body = (dv, call, callLong) => `
    ${strings ? 'frame.scratchAt = frame.scratchStart; frame.spillAt = 0;' : ''}
    ${writes(dv)}
    ${aggregates ? 'frame.reaim();' : ''}
    ${textResult ? 'let value;' : ''}
    ${invoke(call, callLong)}
    ${errno ? 'state.errno = frame.lastErrno(); state.lastError = frame.lastError();' : ''}
    ${hasResult ? result(dv) : ''}`;
  // A call at depth `outer`, through frame `frame` (its DataView `dv`, its
  // call `call`); the outermost makes the unload a close() left for it.
  const guarded = (dv, call, callLong, outer) => `
  library.depth = ${outer} + 1;
  try {${body(dv, call, callLong)}
  } finally {
    library.depth = ${outer};
    ${strings ? 'frame.temporaries = null;' : ''}
    ${tracking ? 'if (frame.heldCount !== 0) frame.releaseHeld();' : ''}
    ${functions ? 'if (frame.usesCount !== 0) frame.endUses();' : ''}
    ${outer === '0' ? 'if (library.unload !== null) library.unload();' : ''}
  }`;
  return `${unpackSource(count)}
var top = frames[0];
var topView = top.dataView;
var topCall = top.call;
var topCallLong = top.callLong;
function nested(${args}) {
  const outer = library.depth;
  const frame = frames[outer] ?? frameAt(outer);${guarded('frame.dataView', 'frame.call', 'frame.callLong', 'outer')}
}
return function (${args}) {
  if (arguments.length !== ${count}) throw wrongCount(arguments.length);
  if (library.depth !== 0) return nested(${args});
  const frame = top;${guarded('topView', 'topCall', 'topCallLong', '0')}
};`;
}

// A caller of `fnAddress` (an address Buffer) with `params` ({name, type}
// each) and `result`. `library` is its library's state: whether it is
// closed, the depth of its calls under way on this thread (`depth`), its
// calls under way on the pool (`running`) and its `unload`.
// `state` receives errno after each call (and `state.pool` after each
// Promise-form call): a variadic form shares its function's.
// `ended`, where given, makes the error of a call after `library.closed`
// (for code that is not a library's: a released callback's).
function makeCaller({
  name, result, params, fnAddress, library, errno, resolve, fixed, variadic, state = newErrnoState(), ended,
}) {
  const types = params.map((param) => param.type);
  const { cif, keep } = prepareCif(result, types, name, fixed);
  const plan = planFrame(cif, types);
  const labels = params.map((param, i) => parameterLabel(name, i, param));
  const textResult = isUtf8Result(result);
  const frames = [];
  const frameAt = (depth) => {
    frames[depth] = new Frame(plan, {
      cif, fn: fnAddress, errno, resolve, library: libraryOf(library), labels, textResult, name,
    });
    return frames[depth];
  };
  frameAt(0);
  // A writer's forArgument, where it has one, writes an argument of a call
  // (whose frame keeps less than memory does); the writer itself otherwise.
  const writers = types.map((type) => codecOf(type).write.forArgument ?? codecOf(type).write);
  // The synchronous form leaves `const char *` strings to its native call.
  const frameWriters = writers.map((write, i) => (plan.text.includes(i) ? writeUnlessString(write) : write));
  const strings = types.some((type, i) => !plan.text.includes(i) && takesStrings(type));
  const read = result.kind === 'void' ? null : readerOf(result, resolve, `${name}: result`);
  const wrongCount = (got) => countError(name, params.length, got, variadic);
  const closedError = ended ?? (() => new Error(`${name}: library ${library.label} is closed`));
  const body = callerSource(params.length, read !== null, errno, strings, plan.tracking, plan.functions,
    plan.aggregates, plan.text, textResult);
  // The error of a call whose parameter `step` threw (`step` = the count:
  // a check after the writes): that of a string before it which the
  // native call would have refused, if any.
  const textBefore = (step, error, values) => {
    for (const i of plan.text) {
      const problem = i < step && typeof values[i] === 'string' ? textProblem(values[i], 8) : undefined;
      if (problem !== undefined) return typeError(labels[i], problem, values[i]);
    }
    return error;
  };
  const make = compile(['writers', 'slots', 'labels', 'read', 'frames', 'frameAt', 'state',
    'library', 'wrongCount', 'closedError', 'textBefore'], body, `${name} ${signatureText(result, types)}`);
  const caller = make(frameWriters, plan.slots, labels, read, frames, frameAt, state, library, wrongCount,
    closedError, textBefore);
  // The cif points into its type records: they live as long as the caller.
  Object.defineProperty(caller, KEEP, { value: [cif, keep, fnAddress] });
  // The Promise form, with its binding and staging storage, is made when it
  // is first asked for: most functions are never called that way.
  let callAsync;
  Object.defineProperty(caller, 'async', {
    get() {
      callAsync ??= makeAsyncCaller({
        name, cif, keep, fnAddress, plan, writers, labels, read, library, resolve, wrongCount, closedError, errno,
        pool: state.pool, signature: signatureText(result, types),
      });
      return callAsync;
    },
  });
  return { caller, state };
}

module.exports = { makeCaller };

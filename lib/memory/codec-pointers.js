'use strict';
// The codec for pointers (see codec.js for the interface). A pointer takes
// a Pointer, null, JavaScript memory (Buffer, TypedArray, DataView,
// ArrayBuffer) or memory from alloc/view; a `const char *` (and its wide
// kin) also a string, which it reads back as a string. A function pointer
// takes only what holds code of its signature: a Pointer to a function of
// that type (a Callback, a declared function's `pointer`, one read back),
// null, and in a call's arguments a JavaScript function; anything else
// would have native code jump into data.
const { constants: bufferConstants } = require('node:buffer');
const { Pointer, fields: pointerFields } = require('./pointer');
const {
  addressOfMemory, addressOfView, addressOfTypedArray, isTypedArray, isDetachedOwner,
} = require('./address');
const { MEMORY, CALLBACK, libraryOf } = require('./symbols');
const { readText, readUtf8At, textProblem, encodeText } = require('./strings');
const { typeError, describeValue, isRevokedProxy } = require('../value-errors');
const { callableAs } = require('../types/model');
const { loadUnsigned64: loadAddress, storeUnsigned64: storeAddress } = require('./codec-numbers');

// The element type of a string this pointer type takes: `const char *`,
// `const char16_t *`, `const wchar_t *` (not `char *`: a callee may write
// through it, and the JavaScript string would not see it).
function textTarget(type) {
  const { target } = type;
  return type.targetConst && target && target.kind === 'int' && target.text ? target : undefined;
}

// The character type of the strings a pointer to text pointers (`char **`,
// `const char *const *`, `const wchar_t **`) takes as a JavaScript array.
function textListTarget(type) {
  const inner = type.target;
  if (inner?.kind !== 'pointer') return undefined;
  const { target } = inner;
  return target && target.kind === 'int' && target.text ? target : undefined;
}

// A JavaScript array of strings as a NULL-terminated array of C strings
// (a null at its end ends it; NULL is added otherwise): its address, with
// the array and the strings kept by `context` (for a call, until it
// returns; for memory, while the memory lives).
// The most pointers a Buffer holds.
const MAX_SLOTS = Math.floor(bufferConstants.MAX_LENGTH / 8);

// The address of `value` encoded by the call's context, or a RangeError
// naming the argument when the system refuses the memory for it.
function textAddress(value, offset, bits, where, context) {
  try {
    return context.text(offset, value, bits);
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    const encoding = bits === 8 ? 'UTF-8' : `UTF-${bits}`;
    throw new RangeError(`${where}: a string of ${value.length} characters: its ${encoding} could not be allocated: ${error.message}`);
  }
}

function textListAddress(value, offset, where, context, text) {
  if (context.native === true || typeof context.keepList !== 'function') {
    throw typeError(where, 'a pointer (an array of strings needs memory JavaScript owns to live in)', value);
  }
  const count = value.length;
  const ended = count > 0 && value[count - 1] === null;
  const slots = ended ? count : count + 1;
  if (slots > MAX_SLOTS) throw new RangeError(`${where}: ${count} strings are more than an array of pointers can hold here`);
  let list;
  try {
    list = Buffer.alloc(slots * 8);
  } catch (error) {
    // Where a Buffer may be as large as the address space (Node 22 and
    // later), the system can still refuse the memory.
    if (!(error instanceof RangeError)) throw error;
    throw new RangeError(`${where}: ${count} strings: their array of pointers could not be allocated: ${error.message}`);
  }
  const strings = [];
  for (let i = 0; i < count - (ended ? 1 : 0); i++) {
    const item = value[i];
    const at = `${where}[${i}]`;
    if (typeof item !== 'string') throw typeError(at, 'a string (only the last element may be null)', item);
    const problem = textProblem(item, text.bits);
    if (problem !== undefined) throw typeError(at, problem, item);
    const encoded = encodeText(item, text.bits);
    strings.push(encoded);
    list.writeBigUInt64LE(addressOfView(encoded), i * 8);
  }
  context.keepList(offset, { list, strings });
  return addressOfView(list);
}

function pointerExpectation(type, text) {
  if (text) return `a string, a pointer or null`;
  if (textListTarget(type)) return 'an array of strings, a pointer, a Buffer, a TypedArray, an ArrayBuffer, memory or null';
  return 'a pointer, a Buffer, a TypedArray, an ArrayBuffer, memory or null';
}

// What a function pointer of type `target` takes where it is written: a
// JavaScript function only where the context makes closures (a call's
// arguments); memory outlives any one call.
function functionExpectation(target, context) {
  return typeof context.callback === 'function'
    ? `a function of type ${target.name} (a JavaScript function, a Callback or a Pointer to one) or null`
    : `a function of type ${target.name} (a Callback or a Pointer to one; a JavaScript function needs a callback) or null`;
}

// What a Pointer that is not to a function points to, for messages.
function notAFunction(other) {
  if (other === undefined) return 'an untyped Pointer (cast it to the function type first)';
  if (other.kind === 'pointer' && other.target?.kind === 'function') {
    return `a Pointer to ${other.name}, where a function pointer is stored (read it, or cast to the function type)`;
  }
  return `a Pointer to ${other.name}`;
}

// A pointer's address for `value`, with what must stay alive meanwhile
// (context.hold, or holdMemory for JavaScript memory and holdTypedArray for
// a typed array, told where it was
// written). Returns undefined when
// `value` is not something with an address, null when it is JavaScript
// memory whose ArrayBuffer is detached. JavaScript memory is recognised by
// brand checks, which run no JavaScript; a memory object's record is an
// ordinary property read, which a Proxy's trap sees before this value's
// address is taken.
function pointerAddress(value, offset, where, context) {
  // Typed arrays and Buffers first: their brand check alone tells them from
  // Pointers and every other kind.
  if (isTypedArray(value)) {
    const address = addressOfTypedArray(value);
    if (address !== null) context.holdTypedArray(offset, value, where);
    return address;
  }
  if (isPointer(value)) {
    context.hold(offset, ownerOf(value, where), where);
    return pointerFields.addressOf(value);
  }
  if (!ArrayBuffer.isView(value)) {
    const record = memoryRecordOf(value);
    if (record !== undefined) {
      if (isDetachedOwner(record.bytes)) return null;
      context.hold(offset, record.bytes, where);
      return record.address;
    }
  }
  const address = addressOfMemory(value);
  if (address) context.holdMemory(offset, value, where);
  return address;
}

// A Pointer from addressOf of JavaScript memory that was detached since
// points to memory that may be freed.
function detachedOwner(where) {
  return new TypeError(`${where}: the Pointer points into JavaScript memory whose ArrayBuffer is detached`);
}

// Array.isArray throws for a revoked Proxy only, which is no array.
function isArray(value) {
  try {
    return Array.isArray(value);
  } catch {
    return false;
  }
}

// Whether `value` is a Pointer (or a Proxy of one, which ownerOf refuses).
// instanceof throws for a revoked Proxy, which is none.
function isPointer(value) {
  try {
    return value instanceof Pointer;
  } catch {
    return false;
  }
}

// A Pointer's owner. A Proxy of a Pointer passes instanceof but is none
// (the private fields are its target's): it is refused as what it is; so
// is a Pointer into JavaScript memory that was detached since.
function ownerOf(pointer, where) {
  let owner;
  try {
    owner = pointerFields.ownerOf(pointer);
  } catch {
    throw typeError(where, 'a Pointer, not a Proxy of one', pointer);
  }
  if (owner !== undefined && isDetachedOwner(owner)) throw detachedOwner(where);
  return owner;
}

// The memory record of a memory object, undefined for anything else (a
// revoked Proxy, which throws on every property read, included).
function memoryRecordOf(value) {
  try {
    return value[MEMORY];
  } catch (error) {
    if (isRevokedProxy(value)) return undefined;
    throw error;
  }
}

// A Pointer given for a function pointer must point to a function of the
// same signature, or of one differing only in what data pointers point to
// (callableAs): one to data (or untyped, or to a function pointer's slot)
// would be jumped into, one to another signature called with the wrong
// arguments; a released callback's code is about to be freed, a closed
// library's is unloaded. An untyped address becomes a function's through an
// explicit cast. Returns the Pointer's owner.
function checkFunctionPointer(value, target, where) {
  const owner = ownerOf(value, where); // refuses a Proxy of a Pointer
  // A Callback's record ({ holder, closure }) has no closure once released;
  // a library's state is closed.
  if (owner !== undefined && owner.closed === true) {
    if (owner.closure === null) throw new TypeError(`${where}: the callback has been released`);
    if (libraryOf(owner) !== undefined) throw new TypeError(`${where}: the library ${owner.label} it belongs to is closed`);
  }
  const other = pointerFields.targetOf(value);
  if (other?.kind !== 'function') {
    throw new TypeError(`${where}: expected a function of type ${target.name}, got ${notAFunction(other)}`);
  }
  if (!callableAs(other, target)) {
    throw new TypeError(`${where}: expected a function of type ${target.name}, got one of type ${other.name}`);
  }
  return owner;
}

function pointerCodec(type, decodeStrings) {
  const text = textTarget(type);
  const list = textListTarget(type);
  const stringResult = decodeStrings && text !== undefined;
  const utf8Result = stringResult && text.bits === 8;
  const { target } = type;
  const pointedTo = target?.kind === 'void' ? undefined : target;
  const expected = pointerExpectation(type, text);
  const writeOther = (dv, offset, value, where, context) => {
    if (value === null) {
      context.hold(offset, undefined);
      storeAddress(dv, offset, 0n, context);
      return;
    }
    if (typeof value === 'string') {
      if (text === undefined) throw typeError(where, expected, value);
      const problem = textProblem(value, text.bits);
      if (problem !== undefined) throw typeError(where, problem, value);
      if (context.native === true) {
        // Nothing here could keep the encoded string alive: it would be
        // freed while the memory still points to it.
        throw typeError(where, 'a pointer (memory that native code owns cannot hold a JavaScript string)', value);
      }
      storeAddress(dv, offset, textAddress(value, offset, text.bits, where, context), context);
      return;
    }
    if (typeof value === 'function' && typeof context.callback === 'function' && target?.kind === 'function') {
      storeAddress(dv, offset, context.callback(offset, target, value, where), context);
      return;
    }
    if (list !== undefined && isArray(value)) {
      storeAddress(dv, offset, textListAddress(value, offset, where, context, list), context);
      return;
    }
    const address = typeof value === 'object' ? pointerAddress(value, offset, where, context) : undefined;
    if (address === undefined) throw typeError(where, expected, value);
    if (address === null) {
      throw new TypeError(`${where}: expected ${expected}, got ${describeValue(value)} whose ArrayBuffer is detached`);
    }
    storeAddress(dv, offset, address, context);
  };
  // What writes a call's own argument where the codec writes through
  // `write` (a codec made from this one with a writer of its own, such as a
  // va_list's, has none): see writeArgument.
  write.forArgument = writeArgument;
  return {
    type,
    size: 8,
    align: 8,
    read(dv, offset, context) {
      if (utf8Result) return readUtf8At(dv, offset);
      const address = loadAddress(dv, offset, context);
      if (address === 0n) return null;
      if (stringResult) return readText(address, text);
      // A pointer read from a library (a result of one of its calls, memory
      // reached through such a pointer) belongs to it, so that functions
      // reached through it, now or through fields and elements read later,
      // follow its close.
      return new Pointer(address, pointedTo, { owner: context?.library, resolve: context?.resolve });
    },
    // A Pointer takes the short way (this stays small enough to inline
    // into a caller), and so does a string for a text pointer; everything
    // else goes through writeOther.
    write: target?.kind === 'function'
      ? (dv, offset, value, where, context) => {
        if (isPointer(value)) {
          const owner = checkFunctionPointer(value, target, where);
          // A call's storage holds a Callback it is given until the call
          // is done (useCallback); memory and results hold nothing.
          if (owner !== undefined && owner[CALLBACK] === true) context.useCallback?.(owner);
          context.hold(offset, owner, where);
          storeAddress(dv, offset, pointerFields.addressOf(value), context);
          return;
        }
        if (value !== null && (typeof value !== 'function' || typeof context.callback !== 'function')) {
          throw typeError(where, functionExpectation(target, context), value);
        }
        write(dv, offset, value, where, context);
      }
      : text !== undefined ? writeText : write,
  };

  // A call's frame copies short ASCII text itself (shortText), which then
  // needs no other check; other checks are writeOther's, which also reports
  // what fails them.
  function writeText(dv, offset, value, where, context) {
    if (typeof value === 'string') {
      const short = text.bits === 8 && context.shortText !== undefined ? context.shortText(value) : undefined;
      if (short !== undefined) {
        storeAddress(dv, offset, short, context);
        return;
      }
      if (context.native !== true && textProblem(value, text.bits) === undefined) {
        storeAddress(dv, offset, textAddress(value, offset, text.bits, where, context), context);
        return;
      }
    }
    write(dv, offset, value, where, context);
  }

  // Typed arrays (Buffers among them) and Pointers, the commonest values,
  // first; a detached typed array goes on to writeOther, which refuses it.
  // Whatever the slot held before is let go by the hold of what is written
  // (memory from alloc keeps what its pointers refer to).
  function write(dv, offset, value, where, context) {
    if (isTypedArray(value)) {
      const address = addressOfTypedArray(value);
      if (address !== null) {
        context.holdTypedArray(offset, value, where);
        storeAddress(dv, offset, address, context);
        return;
      }
    } else if (isPointer(value)) {
      context.hold(offset, ownerOf(value, where), where);
      storeAddress(dv, offset, pointerFields.addressOf(value), context);
      return;
    }
    writeOther(dv, offset, value, where, context);
  }

  // write for a call's own argument, whose frame holds nothing for a
  // Pointer without an owner and so has nothing to let go: its address
  // alone is written, by code small enough that a caller of several
  // arguments still inlines it.
  function writeArgument(dv, offset, value, where, context) {
    if (isTypedArray(value)) {
      const address = addressOfTypedArray(value);
      if (address !== null) {
        context.holdTypedArray(offset, value, where);
        storeAddress(dv, offset, address, context);
        return;
      }
    } else if (typeof value === 'object' && value !== null) {
      const address = pointerFields.ownerlessAddressOf(value);
      if (address !== undefined) {
        storeAddress(dv, offset, address, context);
        return;
      }
    }
    if (isPointer(value)) {
      context.hold(offset, ownerOf(value, where), where);
      storeAddress(dv, offset, pointerFields.addressOf(value), context);
      return;
    }
    writeOther(dv, offset, value, where, context);
  }
}

module.exports = { pointerCodec, textTarget, textListTarget };

'use strict';
// Where a 64-bit integer too large for a Number was read, in declarations
// that read them as Numbers (codec.js): the codec's RangeError (marked
// UNSAFE) is completed with the field or element inside the value, then
// with the place the value was read (a function's result, a callback's
// parameter, a field of a view, Pointer.read).
const { UNSAFE } = require('./codec-numbers');

// A record's reader whose unsafe-Number errors name the member read (on
// the error's way out, the members are read again one by one to find it;
// a field of an anonymous member is named as the record's own).
function fieldNamed(codec, members) {
  const { read } = codec;
  const fields = codec.type.fields.map((field) => ({ ...field, codec: members(field.type) }));
  return {
    ...codec,
    read(dv, offset, context) {
      try {
        return read(dv, offset, context);
      } catch (error) {
        if (error?.[UNSAFE] !== true) throw error;
        const failing = fields.find((field) => throws(field.codec, dv, offset + field.offset, context));
        if (failing === undefined) throw error;
        // An anonymous member's own reader names its field, one of this
        // record's by name.
        if (failing.name === null) failing.codec.read(dv, offset + failing.offset, context);
        throw renamed(error, `field ${failing.name}`);
      }
    },
  };
}

function elementNamed(codec, members) {
  const { read } = codec;
  const { element, length } = codec.type;
  const item = members(element);
  return {
    ...codec,
    read(dv, offset, context) {
      try {
        return read(dv, offset, context);
      } catch (error) {
        if (error?.[UNSAFE] !== true) throw error;
        for (let i = 0; i < length; i++) {
          if (throws(item, dv, offset + i * element.size, context)) throw renamed(error, `element ${i}`);
        }
        throw error;
      }
    },
  };
}

function throws(codec, dv, offset, context) {
  try {
    codec.read(dv, offset, context);
    return false;
  } catch {
    return true;
  }
}

// The same unsafe-Number error, with the place inside the value first.
function renamed(error, where) {
  const named = new RangeError(`${where}: ${error.message}`);
  named[UNSAFE] = true;
  return named;
}

// An unsafe 64-bit Number's RangeError, completed with the place read.
function placed(error, where) {
  return error !== null && typeof error === 'object' && error[UNSAFE] === true
    ? new RangeError(`${where}: ${error.message}`) : error;
}

module.exports = { fieldNamed, elementNamed, placed };

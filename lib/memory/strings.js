'use strict';
// C strings: JavaScript text encoded for a character type, and text read
// back from memory. char is UTF-8, char16_t UTF-16, wchar_t UTF-16 or UTF-32
// by its width on the target.
const pelmor = require('../../pelmor');
const { memoryAt } = require('./address');

function hasNul(text) {
  return text.indexOf('\0') !== -1;
}

const wellFormed = typeof String.prototype.isWellFormed === 'function'
  ? (text) => text.isWellFormed()
  : (text) => !/\p{Surrogate}/u.test(text);

// What a string must be to pass as C text of `unitBits`-wide units, when
// `text` is not that; undefined when it is. UTF-8 and UTF-32 have no form
// for a lone surrogate (Node's UTF-8 encoder would put U+FFFD in its
// place); UTF-16 carries it as the unit it is, as Windows' wide APIs take.
function textProblem(text, unitBits) {
  if (hasNul(text)) return 'a string without NUL characters';
  if (unitBits !== 16 && !wellFormed(text)) {
    return `a string without lone surrogates (UTF-${unitBits} has no form for them)`;
  }
  return undefined;
}

// What a UTF-32 unit read from memory stands for: units that are no
// Unicode scalar value (surrogates, above U+10FFFF) read as U+FFFD, as
// invalid UTF-8 does.
function characterOf(unit) {
  return unit > 0x10ffff || (unit >= 0xd800 && unit <= 0xdfff) ? '\ufffd' : String.fromCodePoint(unit);
}

// `text` with a NUL, as a new Buffer of `unitBits`-wide code units. The
// Buffer has memory of its own (not a slice of Node's shared pool), so it
// lives exactly as long as whatever holds it.
function encodeText(text, unitBits) {
  if (unitBits !== 32) {
    const encoding = unitBits === 8 ? 'utf8' : 'utf16le';
    const bytes = Buffer.alloc(Buffer.byteLength(text, encoding) + unitBits / 8);
    bytes.write(text, encoding);
    return bytes;
  }
  const units = [];
  for (const character of text) units.push(character.codePointAt(0));
  units.push(0);
  const bytes = Buffer.alloc(units.length * 4);
  units.forEach((unit, i) => bytes.writeUInt32LE(unit, i * 4));
  return bytes;
}

// The text at `address` in units of `target` (an int type with `text`):
// up to the first NUL, or exactly `length` units. `owned`, when the
// address lies in JavaScript memory, is that memory from `address` to its
// end: the text must lie inside it.
function readText(address, target, length, owned) {
  const unit = target.bits / 8;
  if (length !== undefined && !(Number.isSafeInteger(length) && length >= 0)) {
    throw new RangeError('Pointer.readString: length must be a non-negative integer');
  }
  if (owned !== undefined) return decode(owned, unit, length ?? ownedUnitsBeforeNul(owned, unit));
  if (unit === 1) {
    return length === undefined
      ? pelmor.readCString(memoryAt(address, 0))
      : memoryAt(address, length).toString('utf8');
  }
  const units = length ?? unitsBeforeNul(address, unit);
  return decode(memoryAt(address, units * unit), unit, units);
}

// The UTF-8 text at the address stored at `offset` in DataView `dv`, or
// null for NULL: one native call, which makes no BigInt and no Buffer for
// the address (the cost of a `const char *` result).
function readUtf8At(dv, offset) {
  return pelmor.readCStringAt(dv, offset);
}

// `units` code units of `unit` bytes at the start of `bytes`.
function decode(bytes, unit, units) {
  if (units * unit > bytes.length) {
    throw new RangeError(`Pointer.readString: ${units} characters lie outside the ${bytes.length} bytes of JavaScript memory left at the pointer`);
  }
  if (unit === 1) return bytes.toString('utf8', 0, units);
  if (unit === 2) return Buffer.from(bytes.subarray(0, units * 2)).toString('utf16le');
  let text = '';
  for (let i = 0; i < units; i++) text += characterOf(bytes.readUInt32LE(i * 4));
  return text;
}

function ownedUnitsBeforeNul(bytes, unit) {
  for (let i = 0; (i + 1) * unit <= bytes.length; i++) {
    if (bytes.readUIntLE(i * unit, unit) === 0) return i;
  }
  throw new RangeError(`Pointer.readString: no NUL in the ${bytes.length} bytes of JavaScript memory left at the pointer`);
}

// Counts code units up to the terminating NUL, reading nothing past it.
function unitsBeforeNul(address, unit) {
  for (let window = 256; ; window *= 2) {
    const bytes = memoryAt(address, window * unit);
    for (let i = 0; i < window; i++) {
      const value = unit === 2 ? bytes.readUInt16LE(i * 2) : bytes.readUInt32LE(i * 4);
      if (value === 0) return i;
    }
  }
}

// The text in `bytes`, a character array of `target` units: up to its
// first NUL, or all of it when it has none (a full `char[N]` field).
function textOfArray(bytes, target) {
  const unit = target.bits / 8;
  let units = 0;
  while ((units + 1) * unit <= bytes.length && bytes.readUIntLE(units * unit, unit) !== 0) units++;
  return decode(bytes, unit, units);
}

module.exports = { encodeText, readText, readUtf8At, textProblem, textOfArray };

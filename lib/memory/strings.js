'use strict';
// C strings: JavaScript text encoded for a character type, and text read
// back from memory. char is UTF-8, char16_t UTF-16, wchar_t UTF-16 or UTF-32
// by its width on the target.
const pelmor = require('../../pelmor');
const { memoryAt } = require('./address');

function hasNul(text) {
  return text.indexOf('\0') !== -1;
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
// up to the first NUL, or exactly `length` units.
function readText(address, target, length) {
  const unit = target.bits / 8;
  if (length !== undefined && !(Number.isSafeInteger(length) && length >= 0)) {
    throw new RangeError('Pointer.readString: length must be a non-negative integer');
  }
  if (unit === 1) {
    return length === undefined
      ? pelmor.readCString(memoryAt(address, 0))
      : memoryAt(address, length).toString('utf8');
  }
  const units = length ?? unitsBeforeNul(address, unit);
  const bytes = memoryAt(address, units * unit);
  if (unit === 2) return Buffer.from(bytes).toString('utf16le');
  let text = '';
  for (let i = 0; i < units; i++) text += String.fromCodePoint(bytes.readUInt32LE(i * 4));
  return text;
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

module.exports = { encodeText, readText, hasNul };

'use strict';
// Reads what the macOS checks need from a 64-bit little-endian Mach-O file:
// its CPU and file type, the dylibs it loads, and its symbol table (defined
// external symbols, i.e. its exports, and undefined ones with the library
// each binds to). No tool of the host reads Mach-O, so this does.
const fs = require('node:fs');

const MH_MAGIC_64 = 0xfeedfacf;
const CPU_TYPES = { 0x01000007: 'x86_64', 0x0100000c: 'arm64' };
const FILE_TYPES = { 1: 'object', 2: 'executable', 6: 'dylib', 8: 'bundle' };
const MH_TWOLEVEL = 0x80;

const LC_REQ_DYLD = 0x80000000;
const LC_SYMTAB = 0x2;
const LOAD_DYLIB_COMMANDS = new Set([0xc, 0x18 | LC_REQ_DYLD, 0x1f | LC_REQ_DYLD, 0x23 | LC_REQ_DYLD]);

const N_STAB = 0xe0;
const N_PEXT = 0x10;
const N_TYPE = 0x0e;
const N_EXT = 0x01;
const N_UNDF = 0x0;
const N_SECT = 0xe;

// Library ordinals of an undefined symbol in a two-level namespace image.
const SELF_LIBRARY_ORDINAL = 0x0;
const DYNAMIC_LOOKUP_ORDINAL = 0xfe;
const EXECUTABLE_ORDINAL = 0xff;

function cString(buffer, offset) {
  const end = buffer.indexOf(0, offset);
  return buffer.toString('latin1', offset, end < 0 ? buffer.length : end);
}

// { cpu, fileType, twoLevel, dylibs: [path], exports: [name],
//   undefined: [{ name, library }], locals: [name] } where library is a
// dylib path, 'dynamic lookup', 'executable', or 'flat' (no two-level
// namespace). Names keep Mach-O's leading underscore.
function readMachO(file) {
  const buffer = fs.readFileSync(file);
  if (buffer.length < 32 || buffer.readUInt32LE(0) !== MH_MAGIC_64) {
    throw new Error(`${file}: not a 64-bit little-endian Mach-O file`);
  }
  const cputype = buffer.readUInt32LE(4);
  const filetype = buffer.readUInt32LE(12);
  const ncmds = buffer.readUInt32LE(16);
  const flags = buffer.readUInt32LE(24);
  const result = {
    cpu: CPU_TYPES[cputype] || `cputype 0x${cputype.toString(16)}`,
    fileType: FILE_TYPES[filetype] || `filetype ${filetype}`,
    twoLevel: (flags & MH_TWOLEVEL) !== 0,
    dylibs: [],
    exports: [],
    undefined: [],
    locals: [],
  };
  let offset = 32;
  let symtab = null;
  for (let i = 0; i < ncmds; i++) {
    const cmd = buffer.readUInt32LE(offset);
    const size = buffer.readUInt32LE(offset + 4);
    if (LOAD_DYLIB_COMMANDS.has(cmd)) {
      result.dylibs.push(cString(buffer, offset + buffer.readUInt32LE(offset + 8)));
    } else if (cmd === LC_SYMTAB) {
      symtab = {
        symoff: buffer.readUInt32LE(offset + 8), nsyms: buffer.readUInt32LE(offset + 12),
        stroff: buffer.readUInt32LE(offset + 16),
      };
    }
    offset += size;
  }
  if (!symtab) return result;
  for (let i = 0; i < symtab.nsyms; i++) {
    const entry = symtab.symoff + i * 16;
    const type = buffer.readUInt8(entry + 4);
    const desc = buffer.readUInt16LE(entry + 6);
    if (type & N_STAB) continue;
    const name = cString(buffer, symtab.stroff + buffer.readUInt32LE(entry));
    const kind = type & N_TYPE;
    const external = (type & N_EXT) !== 0 && (type & N_PEXT) === 0;
    if (kind === N_UNDF && (type & N_EXT)) {
      result.undefined.push({ name, library: libraryOf(result, desc >> 8) });
    } else if (kind === N_SECT && external) {
      result.exports.push(name);
    } else if (kind === N_SECT) {
      result.locals.push(name);
    }
  }
  return result;
}

function libraryOf(image, ordinal) {
  if (!image.twoLevel) return 'flat';
  if (ordinal === DYNAMIC_LOOKUP_ORDINAL) return 'dynamic lookup';
  if (ordinal === EXECUTABLE_ORDINAL) return 'executable';
  if (ordinal === SELF_LIBRARY_ORDINAL) return 'self';
  return image.dylibs[ordinal - 1] || `ordinal ${ordinal}`;
}

module.exports = { readMachO };

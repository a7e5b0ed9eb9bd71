'use strict';
// Type objects built by hand, in the shape the declaration parser makes
// them, for tests of the runtime that must not depend on the parser.
const long = process.platform === 'win32' ? 32 : 64;
const wchar = process.platform === 'win32' ? 16 : 32;

const freeze = Object.freeze;

function int(name, bits, signed, text = null) {
  return freeze({ kind: 'int', name, bits, signed, text, size: bits / 8, align: bits / 8 });
}

const T = {
  void: freeze({ kind: 'void', name: 'void' }),
  bool: freeze({ kind: 'bool', name: 'bool', size: 1, align: 1 }),
  char: int('char', 8, true, 'char'),
  schar: int('signed char', 8, true, 'char'),
  uchar: int('unsigned char', 8, false, 'char'),
  int8: int('int8_t', 8, true),
  uint8: int('uint8_t', 8, false),
  short: int('short', 16, true),
  ushort: int('unsigned short', 16, false),
  int: int('int', 32, true),
  uint: int('unsigned int', 32, false),
  long: int('long', long, true),
  ulong: int('unsigned long', long, false),
  int64: int('int64_t', 64, true),
  uint64: int('uint64_t', 64, false),
  size_t: int('size_t', 64, false),
  char16: int('char16_t', 16, false, 'char16'),
  wchar: int('wchar_t', wchar, wchar === 32, 'wchar'),
  float: freeze({ kind: 'float', name: 'float', bits: 32, size: 4, align: 4 }),
  double: freeze({ kind: 'float', name: 'double', bits: 64, size: 8, align: 8 }),
};

function pointer(target, targetConst = false) {
  const name = `${targetConst ? 'const ' : ''}${target.name} *`;
  return freeze({ kind: 'pointer', name, target, targetConst, size: 8, align: 8 });
}

function array(element, length) {
  return freeze({
    kind: 'array', name: `${element.name}[${length}]`, element, length,
    size: element.size * length, align: element.align,
  });
}

// A struct or union laid out as the C compilers of our targets do.
function record(kind, tag, members) {
  let offset = 0;
  let align = 1;
  let size = 0;
  const fields = Object.entries(members).map(([name, type]) => {
    align = Math.max(align, type.align);
    if (kind === 'union') {
      size = Math.max(size, type.size);
      return freeze({ name, type, offset: 0 });
    }
    offset = Math.ceil(offset / type.align) * type.align;
    const field = freeze({ name, type, offset });
    offset += type.size;
    return field;
  });
  if (kind === 'struct') size = offset;
  size = Math.ceil(size / align) * align;
  return freeze({
    kind, name: `${kind} ${tag}`, tag, fields: freeze(fields), complete: true, packed: false, size, align,
  });
}

const struct = (tag, members) => record('struct', tag, members);
const union = (tag, members) => record('union', tag, members);

function fn(result, params, variadic = false) {
  return freeze({
    kind: 'function', name: 'function', result, variadic,
    params: freeze(params.map((p, i) => (Array.isArray(p)
      ? freeze({ name: p[0], type: p[1] }) : freeze({ name: null, type: p })))),
  });
}

function enumType(tag, members) {
  return freeze({
    kind: 'enum', name: `enum ${tag}`, tag, base: T.int, members: new Map(Object.entries(members)), size: 4, align: 4,
  });
}

module.exports = { T, pointer, array, struct, union, fn, enumType };

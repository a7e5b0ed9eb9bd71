'use strict';
// Type objects: the one description of a C type that parsing, layout, the
// value codec and call preparation share. They are frozen once complete and
// shared freely between declaration sets; derived types (pointers, arrays)
// are cached, so `int *` made twice is the same object. A struct or union
// declared before its body is an incomplete record that is completed in
// place when the body comes, so pointers made to it stay valid.
//
// Every type has `kind`, `name` (its C spelling), `size` and `align` (in
// bytes; undefined where C gives none). By kind, the rest:
//
//   kind       fields                          notes
//   void       -                               size and align undefined
//   int        signed, bits, text              bits: 8 to 128; text: 'char', 'char16' or
//                                              'wchar' for the character
//                                              types of C strings, else null
//   float      bits                            16, 32, 64 (IEEE binary16/32/
//                                              64), 80 (x87 extended, in 16
//                                              bytes) or 128 (IEEE binary128)
//   complex    element                         _Complex of a float type: its
//                                              real and imaginary parts
//   bool       -                               one byte
//   enum       tag, base, members              base: int or unsigned int;
//                                              members: Map name -> value
//   pointer    target, targetConst             target: the pointed-to type;
//                                              targetConst: `const T *`
//   array      element, length                 length undefined for `T[]`
//   function   result, params, variadic        params: [{ name, type }],
//                                              already decayed; no size
//   struct,    tag, fields, complete, packed,  fields: [{ name, type, offset }],
//   union      pack, natural, bitFields        a bit-field's with bitOffset
//                                              (its first bit, from the
//                                              record's) and bitWidth, and
//                                              offset the byte of that bit;
//                                              unnamed bit-fields are no
//                                              fields; name null for an
//                                              anonymous member (see
//                                              flatFields); pack: null or
//                                              the limit; natural: laid out
//                                              by the natural rules alone
//                                              (bit-fields by the target's),
//                                              no attribute or packing
//                                              moved it; bitFields: it has
//                                              some of its own
//
// A typedef with an `aligned` attribute makes a copy of its type with
// another `align` and `natural` false (withAlign); `vaList` marks the
// parts of the target's va_list (vaListType).
//
// Only objects made here are types (isType); each derived type also has a
// depth, the levels of types inside it, which bounds the recursion of
// spelling and comparing it.
const { layoutRecord } = require('./layout');

// Every type object made here carries a private field of Stamp, so that
// an object merely shaped like one (which could claim any size or width)
// is never taken for a type: no other code can give an object that field,
// and a Proxy does not pass it through. The field holds the type's depth
// too. Stamp's base class returns the object it is given, which puts
// Stamp's field on that object; each type is stamped once, before it is
// frozen. (A WeakSet and a WeakMap did this before, at about a twentieth
// of a parse, much of it in the collector's weak tables.)
class Given {
  constructor(object) {
    return object;
  }
}
class Stamp extends Given {
  #depth;

  constructor(object, depth) {
    super(object);
    this.#depth = depth;
  }

  static has(value) {
    return typeof value === 'object' && value !== null && #depth in value;
  }

  static depth(type) {
    return #depth in type ? type.#depth : 0;
  }
}

// Stamps `type` as a type of `depth` levels (see depthOf) and returns it.
function made(type, depth = 0) {
  new Stamp(type, depth); // eslint-disable-line no-new
  return type;
}
// made, then frozen.
const frozen = (type, depth = 0) => Object.freeze(made(type, depth));
const isType = (value) => Stamp.has(value);

const voidType = frozen({ kind: 'void', name: 'void', size: undefined, align: undefined });

function intType(name, signed, bits, text = null) {
  return frozen({ kind: 'int', name, signed, bits, text, size: bits / 8, align: bits / 8 });
}

// x87's 80-bit format takes 16 bytes, aligned to 16, on x86-64.
function floatType(name, bits) {
  const size = bits === 80 ? 16 : bits / 8;
  return frozen({ kind: 'float', name, bits, size, align: size });
}

function complexType(element) {
  return frozen({
    kind: 'complex', name: `_Complex ${element.name}`, element, size: 2 * element.size, align: element.align,
  });
}

const boolType = frozen({ kind: 'bool', name: 'bool', size: 1, align: 1 });

// The C spelling of `type` around a declarator text `inner` (as in
// `int (*inner)[4]`); `constQual` marks the type itself const, as the target
// of `const T *` is. Names of derived types are spelled on demand because a
// record they refer to may get its name later (`typedef struct {...} T`).
function spell(type, inner = '', constQual = false) {
  switch (type.kind) {
    case 'pointer': {
      const star = constQual ? `*const${inner ? ` ${inner}` : ''}` : `*${inner}`;
      const nested = type.target.kind === 'array' || type.target.kind === 'function';
      return spell(type.target, nested ? `(${star})` : star, type.targetConst);
    }
    case 'array':
      return spell(type.element, `${inner}[${type.length ?? ''}]`, constQual);
    case 'function': {
      const params = type.params.map((p) => spell(p.type));
      if (type.variadic) params.push('...');
      return spell(type.result, `${inner}(${params.join(', ') || 'void'})`);
    }
    default:
      return `${constQual ? 'const ' : ''}${type.name}${inner && !inner.startsWith('[') ? ' ' : ''}${inner}`;
  }
}

// One getter for every derived type's name, rather than a closure each.
const SPELLED_NAME = { enumerable: true, get() { return spell(this); } };

// A derived type of `depth` levels (see depthOf), frozen.
function derived(object, depth) {
  Object.defineProperty(object, 'name', SPELLED_NAME);
  return frozen(object, depth);
}

// The levels of pointers, arrays and functions of a derived type above the
// records, enums and arithmetic types it is made of (0 for those): spell
// and sameType recurse once per level, so the parser limits it.
const depthOf = (type) => Stamp.depth(type);

const pointerCache = new WeakMap(); // target -> [plain pointer, pointer to const]
const arrayCache = new WeakMap(); // element -> Map(length -> array)

// Pointers are 8 bytes on every target we build for.
const POINTER_SIZE = 8;

// A pointer to `target`; `targetConst` marks `const T *` (it decides, for
// instance, whether a `char *` result is a string or a pointer).
function pointerTo(target, targetConst = false) {
  let pair = pointerCache.get(target);
  if (!pair) pointerCache.set(target, (pair = []));
  const slot = targetConst ? 1 : 0;
  pair[slot] ??= derived({
    kind: 'pointer', target, targetConst, size: POINTER_SIZE, align: POINTER_SIZE,
  }, depthOf(target) + 1);
  return pair[slot];
}

// An array of `length` elements; `length` undefined is `T[]`, whose size is
// unknown (a parameter, or the flexible last member of a struct).
function arrayOf(element, length) {
  let byLength = arrayCache.get(element);
  if (!byLength) arrayCache.set(element, (byLength = new Map()));
  if (!byLength.has(length)) {
    byLength.set(length, derived({
      kind: 'array',
      element,
      length,
      size: length === undefined ? undefined : element.size * length,
      align: element.align,
    }, depthOf(element) + 1));
  }
  return byLength.get(length);
}

// Parameters arrive already decayed (arrays and functions to pointers).
function functionType(result, params, variadic = false) {
  const frozenParams = Object.freeze(params.map(({ name = null, type }) => Object.freeze({ name, type })));
  const depth = frozenParams.reduce((deepest, p) => Math.max(deepest, depthOf(p.type)), depthOf(result)) + 1;
  return derived({
    kind: 'function', result, params: frozenParams, variadic, size: undefined, align: undefined,
  }, depth);
}

// A struct or union not yet laid out. `name` is `struct tag`; an anonymous
// one takes the name of the first typedef that names it (see nameRecord).
function createRecord(kind, tag = null) {
  return made({
    kind,
    tag,
    name: tag === null ? `${kind} <anonymous>` : `${kind} ${tag}`,
    fields: Object.freeze([]),
    complete: false,
    packed: false,
    pack: null,
    natural: undefined,
    bitFields: false,
    size: undefined,
    align: undefined,
  });
}

// Lays out an incomplete record with `members` ([{name, type, align,
// packed}], types complete) under a packing limit (null, or 1 for `packed`, or n for
// `#pragma pack(n)`). `packed` says a limit was given; `natural` whether
// the layout is the one without it (see isNatural). The parser freezes the
// record once a typedef has had its chance to name it (freezeRecord).
// `options` ({ align, packed, rules }) are the record's own attributes and
// the target's bit-field rules (a platform's bitFields; see layoutRecord);
// members may carry `align` and `packed` of their own. `layout`: what
// layoutRecord gives for these, where the caller has it already.
function completeRecord(record, members, pack = null, options = {}, layout = layoutRecord(record.kind, members, pack, options)) {
  const { size, align, fields } = layout;
  record.fields = Object.freeze(fields.map((f) => Object.freeze(f)));
  record.size = size;
  record.align = align;
  record.pack = pack;
  record.packed = pack !== null;
  record.bitFields = members.some((m) => m.bits !== undefined);
  // Without a limit or an alignment attribute the layout is the natural one.
  const plain = pack === null && options.align === undefined && !options.packed
    && members.every((m) => m.align === undefined && !m.packed);
  record.natural = isNatural(record, members, options.rules, plain);
  record.complete = true;
  return record;
}

// Whether a laid-out record sits where the natural rules alone would put it
// (and so would every record inside it): then its members' types describe
// it fully, as libffi needs for a struct passed by value. Packing that
// moved nothing (a packed struct of chars) keeps a record natural.
// Bit-fields count as laid out by the target's `rules`. `plain`: nothing
// but those rules laid it out, so only the members are left to ask.
function isNatural(record, members, rules, plain = false) {
  const inner = (type) => (type.kind === 'array' ? inner(type.element) : type.natural ?? true);
  if (plain) return members.every((m) => inner(m.type));
  const natural = layoutRecord(record.kind, members.map(({ name, type, bits }) => ({ name, type, bits })), null, { rules });
  return natural.size === record.size && natural.align === record.align
    && natural.fields.every((f, i) => f.offset === record.fields[i].offset && f.bitOffset === record.fields[i].bitOffset)
    && members.every((m) => inner(m.type));
}

// The members of a record reached by name, as C reaches them: its named
// fields, and the members of its anonymous struct and union members (fields
// with name null) as if they were its own. Returns [{ name, type, offset }]
// with offsets from the start of `record`, in declaration order (a
// bit-field's bitOffset too).
const flatCache = new WeakMap();
function flatFields(record) {
  let flat = flatCache.get(record);
  if (flat !== undefined) return flat;
  flat = record.fields.flatMap((field) => (field.name !== null ? [field]
    : flatFields(field.type).map((inner) => (inner.bitWidth === undefined
      ? { ...inner, offset: field.offset + inner.offset }
      : { ...inner, offset: field.offset + inner.offset, bitOffset: field.offset * 8 + inner.bitOffset }))));
  if (Object.isFrozen(record)) flatCache.set(record, flat);
  return flat;
}

// The member `name` of a record (see flatFields), or undefined.
function findField(record, name) {
  return flatFields(record).find((field) => field.name === name);
}

// Gives an anonymous record the name of the typedef that names it.
function nameRecord(record, name) {
  if (record.tag === null && !Object.isFrozen(record) && record.name.endsWith('<anonymous>')) {
    record.name = name;
  }
}

function freezeRecord(record) {
  if (record.complete) Object.freeze(record);
}

// An enum over `members` (Map name -> number). Its base is `int`, or
// `unsigned int` when a member needs it; values beyond 32 bits are refused
// by the parser before this is called.
function enumType(tag, members, base) {
  return frozen({
    kind: 'enum',
    tag,
    name: tag === null ? 'enum <anonymous>' : `enum ${tag}`,
    base,
    members,
    size: base.size,
    align: base.align,
  });
}

// Whether values of `a` and `b` have one layout and meaning: the one type
// equality of the front end, for redeclarations and for function pointers
// alike. Integers compare by signedness and width (`typedef signed char
// int8_t;` pasted from a header agrees with ours), the rest by structure.
// Spellings alone do not tell: two declaration sets may each have a
// `struct config` of their own, so records compare by tag, completeness,
// size and fields, and enums by tag and base; `seen` holds the record pairs
// under comparison, so a record that points to itself is taken as the same
// while its fields are compared.
function sameType(a, b, seen = new Map()) {
  if (a === b) return true;
  if (a.kind !== b.kind) return false;
  switch (a.kind) {
    case 'int': return a.signed === b.signed && a.bits === b.bits;
    case 'float': return a.bits === b.bits;
    case 'complex': return a.element.bits === b.element.bits;
    case 'bool': case 'void': return true;
    case 'enum': return a.name === b.name && sameType(a.base, b.base, seen);
    case 'pointer': return a.targetConst === b.targetConst && sameType(a.target, b.target, seen);
    case 'array': return a.length === b.length && sameType(a.element, b.element, seen);
    case 'function':
      return a.variadic === b.variadic && a.params.length === b.params.length
        && sameType(a.result, b.result, seen)
        && a.params.every((p, i) => sameType(p.type, b.params[i].type, seen));
    case 'struct': case 'union': {
      if (seen.get(a)?.has(b)) return true;
      if (!seen.has(a)) seen.set(a, new Set());
      seen.get(a).add(b);
      return a.name === b.name && a.complete === b.complete && a.size === b.size && a.align === b.align
        && a.fields.length === b.fields.length
        && a.fields.every((f, i) => f.name === b.fields[i].name && f.offset === b.fields[i].offset
          && f.bitOffset === b.fields[i].bitOffset && f.bitWidth === b.fields[i].bitWidth
          && sameType(f.type, b.fields[i].type, seen));
    }
    default: return false;
  }
}

// The function type behind a type given as a function or as a pointer to
// one; undefined for any other type.
function functionTypeOf(type) {
  if (type?.kind === 'function') return type;
  if (type?.kind === 'pointer' && type.target?.kind === 'function') return type.target;
  return undefined;
}

// Whether a function of type `b` may be called as one of type `a`: the
// same spelling and the same layouts.
function sameSignature(a, b) {
  return a === b || (a.name === b.name && sameType(a, b));
}

// A pointer to data (anything but code).
const isDataPointer = (type) => type.kind === 'pointer' && type.target.kind !== 'function';

// A pointer to untyped memory or bytes (`void *`, `const unsigned char *`,
// `uint8_t *`): it claims no layout of what it points to.
const isBytePointer = (type) => type.kind === 'pointer'
  && (type.target.kind === 'void' || (type.target.kind === 'int' && type.target.bits === 8));

// Whether code of function type `code` may be called where one of type
// `expected` is: the same signature, or one that differs only in taking
// data pointers as pointers to untyped memory or bytes, which pass as the
// same addresses (a handler taking `const void *` where `const char *` is
// given, to receive a Pointer rather than text decoded up to a NUL). A
// pointer claiming another layout of the data, or a function pointer of
// another type, would have the code read or call it by that type.
function callableAs(code, expected) {
  if (sameSignature(code, expected)) return true;
  if (code.variadic !== expected.variadic || code.params.length !== expected.params.length) return false;
  if (!sameType(code.result, expected.result)) return false;
  return code.params.every((p, i) => {
    const given = expected.params[i].type;
    return sameType(p.type, given) || (isDataPointer(given) && isBytePointer(p.type));
  });
}

const builtinCache = new Map();

// The predefined type names of a platform: the keyword types under their
// usual spelling and the typedef names of <stdint.h>, <stddef.h>,
// <stdbool.h>, <uchar.h> and <sys/types.h> that declarations may use
// without declaring them.
function builtinTypes(platform) {
  let names = builtinCache.get(platform);
  if (names) return names;
  const p = platform.pointerBits;
  const entries = [
    ['void', voidType],
    ['char', intType('char', platform.charSigned, 8, 'char')],
    ['signed char', intType('signed char', true, 8, 'char')],
    ['unsigned char', intType('unsigned char', false, 8, 'char')],
    ['short', intType('short', true, 16)],
    ['unsigned short', intType('unsigned short', false, 16)],
    ['int', intType('int', true, 32)],
    ['unsigned int', intType('unsigned int', false, 32)],
    ['long', intType('long', true, platform.longBits)],
    ['unsigned long', intType('unsigned long', false, platform.longBits)],
    ['long long', intType('long long', true, 64)],
    ['unsigned long long', intType('unsigned long long', false, 64)],
    ['float', floatType('float', 32)],
    ['double', floatType('double', 64)],
    ['bool', boolType],
    ['_Bool', boolType],
    ['size_t', intType('size_t', false, p)],
    ['ssize_t', intType('ssize_t', true, p)],
    ['intptr_t', intType('intptr_t', true, p)],
    ['uintptr_t', intType('uintptr_t', false, p)],
    ['ptrdiff_t', intType('ptrdiff_t', true, p)],
    ['intmax_t', intType('intmax_t', true, 64)],
    ['uintmax_t', intType('uintmax_t', false, 64)],
    ['wchar_t', intType('wchar_t', platform.wcharSigned, platform.wcharBits, 'wchar')],
    ['char16_t', intType('char16_t', false, 16, 'char16')],
    ...extendedTypes(platform),
  ];
  // The fast widths are the C library's choice: glibc makes every one
  // past 8 bits a long; mingw-w64 and Apple's libc take the exact width.
  const fastBits = (bits) => (platform.os === 'linux' && bits > 8 ? platform.longBits : bits);
  for (const bits of [8, 16, 32, 64]) {
    for (const [prefix, signed] of [['int', true], ['uint', false]]) {
      entries.push([`${prefix}${bits}_t`, intType(`${prefix}${bits}_t`, signed, bits)]);
      entries.push([`${prefix}_least${bits}_t`, intType(`${prefix}_least${bits}_t`, signed, bits)]);
      entries.push([`${prefix}_fast${bits}_t`, intType(`${prefix}_fast${bits}_t`, signed, fastBits(bits))]);
    }
  }
  entries.push(['char32_t', intType('char32_t', false, 32)]);
  const vaList = vaListType(platform, entries);
  entries.push(['__builtin_va_list', vaList], ['va_list', vaList]);
  names = new Map(entries);
  builtinCache.set(platform, names);
  return names;
}

// The type of `__builtin_va_list` as the target's ABI defines it, marked
// `vaList` (on the record, or on the pointer where it is one) so that calls
// can tell a va_list parameter, which no JavaScript value makes:
//   x86-64 System V   struct __va_list_tag[1] (24 bytes), passed as a
//                     pointer to its element as arrays are;
//   AArch64 Linux     struct __va_list (32 bytes), which AAPCS64 passes as
//                     a pointer to a copy (see isVaList);
//   Windows x64, Apple arm64 and others: char *.
function vaListType(platform, entries) {
  const named = (name) => entries.find(([n]) => n === name)[1];
  const voidPointer = pointerTo(voidType);
  const record = (kind, tag, members) => {
    const type = completeRecord(createRecord(kind, tag), members);
    type.vaList = true;
    return Object.freeze(type);
  };
  if (platform.os === 'linux' && platform.arch === 'x64') {
    const tag = record('struct', '__va_list_tag', [
      { name: 'gp_offset', type: named('unsigned int') }, { name: 'fp_offset', type: named('unsigned int') },
      { name: 'overflow_arg_area', type: voidPointer }, { name: 'reg_save_area', type: voidPointer },
    ]);
    return arrayOf(tag, 1);
  }
  if (platform.os === 'linux' && platform.arch === 'arm64') {
    return record('struct', '__va_list', [
      { name: '__stack', type: voidPointer }, { name: '__gr_top', type: voidPointer }, { name: '__vr_top', type: voidPointer },
      { name: '__gr_offs', type: named('int') }, { name: '__vr_offs', type: named('int') },
    ]);
  }
  return derived({
    kind: 'pointer', target: named('char'), targetConst: false, size: POINTER_SIZE, align: POINTER_SIZE, vaList: true,
  }, 1);
}

// Whether a parameter of type `type` (decayed) is a va_list.
function isVaList(type) {
  return type.vaList === true || (type.kind === 'pointer' && type.target.vaList === true);
}

// `type` as a typedef with `__attribute__((aligned(align)))` makes it: a
// new type of the same size and the given alignment (which a typedef may
// lower as well as raise), the same as `type` to everything else.
function withAlign(type, align) {
  if (type.align === align) return type;
  const aligned = {};
  for (const key of Object.keys(type)) aligned[key] = type[key];
  aligned.align = align;
  // libffi would lay it out by its natural alignment (see isNatural).
  aligned.natural = false;
  return frozen(aligned, depthOf(type));
}

// The types beyond the usual arithmetic ones, as the target's GCC has
// them: long double in the target's format (see platform.js), __int128,
// the _FloatN types (_Float64x is long double's format, or binary128
// where that is double) and _Complex of float, double and long double.
function extendedTypes(platform) {
  const longBits = { x87: 80, binary128: 128, binary64: 64 }[platform.longDouble];
  const longDouble = floatType('long double', longBits);
  const int128 = intType('__int128', true, 128);
  const uint128 = intType('unsigned __int128', false, 128);
  const float = floatType('float', 32);
  const double = floatType('double', 64);
  return [
    ['long double', longDouble],
    ['__int128', int128],
    ['unsigned __int128', uint128],
    ['__int128_t', int128],
    ['__uint128_t', uint128],
    ['_Float16', floatType('_Float16', 16)],
    ['_Float32', floatType('_Float32', 32)],
    ['_Float64', floatType('_Float64', 64)],
    ['_Float128', floatType('_Float128', 128)],
    ['_Float32x', floatType('_Float32x', 64)],
    ['_Float64x', floatType('_Float64x', longBits === 64 ? 128 : longBits)],
    ['_Complex float', complexType(float)],
    ['_Complex double', complexType(double)],
    ['_Complex long double', complexType(longDouble)],
  ];
}

module.exports = {
  isType, depthOf,
  voidType, boolType, intType, floatType, complexType, pointerTo, arrayOf, functionType,
  createRecord, completeRecord, nameRecord, freezeRecord, enumType, sameType, functionTypeOf, sameSignature,
  callableAs, builtinTypes, spell, withAlign, isVaList, flatFields, findField,
};

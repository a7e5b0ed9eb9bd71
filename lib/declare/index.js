'use strict';
// Declarations in C: Scope (what a set of declarations has declared) and
// the entry points that parse into one.
//
// The subset: function prototypes (named or unnamed parameters, (void),
// `...`), also with asm labels (the symbol they bind) and with inline
// bodies (passed over; a static function is recorded as having no
// symbol); struct, union and enum, with or without a body, with anonymous
// members and bit-fields; typedef, also of function and function-pointer
// types, and with `mode`; fixed-size arrays (lengths are integer constant
// expressions) and flexible array members; const, volatile and restrict
// (read, and kept only as `targetConst` of pointers); every spelling of
// the integer and floating types, long double, __int128, _Complex and
// _FloatN; the typedef names of <stdint.h> (exact, least and fast widths,
// intmax_t), size_t, ssize_t, intptr_t, uintptr_t, ptrdiff_t, wchar_t,
// char16_t, char32_t, bool, _Bool and __builtin_va_list; variables
// (`extern T name;`, `T name;` without an initializer, also with asm
// labels); comments; the preprocessor's lines as `cc -E -dD` writes them
// (#define, #undef, line markers, #pragma: directives.js); packing by
// __attribute__((packed)) and #pragma pack(n | push[, n] | pop); alignment
// by aligned and _Alignas; _Static_assert; typeof of a type or a declared
// name. extern, __extension__, _Noreturn, register on parameters, static
// and qualifiers in a parameter's array brackets, __cdecl and attributes
// that change neither layout nor calls (attributes.js has the table) are
// read and ignored. Everything else (initializers, static variables, other
// directives) is a SyntaxError, or in the tolerant mode (parse's `skip`)
// left out and listed in scope.skipped.
const { hostPlatform } = require('../types/platform');
const { builtinTypes } = require('../types/model');
const { Parser } = require('./grammar');
const { ObjectForm } = require('./object-form');

// The predefined type names not ending in _t (the others all do).
const BUILTIN_NAMES = new Set(['__builtin_va_list', 'va_list']);

// What one set of declarations has declared: typedef names, struct, union
// and enum tags, functions (name -> function type), variables, aliases
// (macros that name a function or variable) and constants (name ->
// Number, or BigInt beyond the safe integers, from #define and enum
// members). The maps hold this scope's own names; the lookup methods walk
// the parents too, depth first, so sets can share types. All scopes of one
// chain describe the same platform (the running one unless `platform` is
// given, for reasoning about another target).
class Scope {
  constructor(parents = [], { platform } = {}) {
    if (!Array.isArray(parents) || parents.some((p) => !(p instanceof Scope))) {
      throw new TypeError('Scope: parents must be an array of Scope objects');
    }
    this.platform = platform ?? parents[0]?.platform ?? hostPlatform();
    if (parents.some((p) => p.platform !== this.platform)) {
      throw new TypeError('Scope: parents must describe the same platform');
    }
    this.parents = Object.freeze([...parents]);
    // What parses into this scope passed over: { kind, name, reason, line,
    // column, file?, fileLine? } (see Declarations' skipped).
    this.skipped = [];
    this.typedefs = new Map();
    this.tags = new Map();
    this.functions = new Map();
    // Variables: name -> { type, constQual } (constQual: the object is const).
    this.variables = new Map();
    // Macros naming a declared function or variable: name -> that name.
    this.aliases = new Map();
    this.constants = new Map();
    // Which of this scope's own constants are enum members: names of C's
    // own, which #undef leaves alone (the others came from #define or the
    // object form's { constant }, and are macros).
    this.enumerators = new Set();
    // Names this scope's text #undef'd: a parent's macro of that name (a
    // constant that is no enum member, or an alias) is hidden here (the
    // parent itself keeps it).
    this.hidden = new Set();
    // Also per constant: its C type, which later constant expressions need.
    this.constantTypes = new Map();
    // Typedef names of const-qualified types (`typedef const char cchar`).
    this.constTypedefs = new Set();
    // The symbol a function's asm label names, where it has one (name ->
    // symbol), and the functions declared static (name -> function type),
    // which have no symbol to bind.
    this.symbols = new Map();
    this.statics = new Map();
  }

  // (No map holds undefined, so one get answers whether it has the name.)
  // `enumOnly`: a scope below #undef'd the name, so only an enum member's
  // constant still answers.
  find(mapName, name, enumOnly = false) {
    const own = this[mapName].get(name);
    if (own !== undefined && (!enumOnly || this.enumerators.has(name))) return own;
    let only = enumOnly;
    if (this.hidden.size !== 0 && HIDDEN_MAPS.has(mapName) && this.hidden.has(name)) {
      if (mapName === 'aliases') return undefined;
      only = true;
    }
    for (const parent of this.parents) {
      const found = parent.find(mapName, name, only);
      if (found !== undefined) return found;
    }
    return undefined;
  }

  // A typedef name, including the predefined ones (size_t, int32_t, ...).
  lookupTypedef(name) {
    return this.typedefIn(name)
      ?? (name.endsWith('_t') || BUILTIN_NAMES.has(name) ? builtinTypes(this.platform).get(name) : undefined);
  }

  // find('typedefs', name), written out: the parser asks it of nearly
  // every name it reads.
  typedefIn(name) {
    const own = this.typedefs.get(name);
    if (own !== undefined) return own;
    for (const parent of this.parents) {
      const found = parent.typedefIn(name);
      if (found !== undefined) return found;
    }
    return undefined;
  }

  lookupConstTypedef(name) {
    return this.constTypedefs.has(name) || this.parents.some((p) => p.lookupConstTypedef(name));
  }

  lookupTag(name) {
    return this.find('tags', name);
  }

  lookupFunction(name) {
    return this.find('functions', name);
  }

  lookupSymbol(name) {
    return this.find('symbols', name);
  }

  lookupVariable(name) {
    return this.find('variables', name);
  }

  lookupAlias(name) {
    return this.find('aliases', name);
  }

  lookupConstant(name) {
    return this.find('constants', name);
  }

  // A constant as { value, type }, for constant expressions: value is a
  // BigInt of an integer type, a Number of a floating one, or a string of
  // STRING_TYPE.
  lookupConstantValue(name) {
    const type = this.find('constantTypes', name);
    if (type === undefined) return undefined;
    const value = this.lookupConstant(name);
    return { value: typeof value === 'number' && type.kind !== 'float' ? BigInt(value) : value, type };
  }

  // `enumerator`: the constant is an enum member (else a macro's).
  defineConstant(name, value, type, enumerator = false) {
    const safe = typeof value !== 'bigint' || (value >= MIN_SAFE && value <= MAX_SAFE);
    this.constants.set(name, safe && typeof value === 'bigint' ? Number(value) : value);
    this.constantTypes.set(name, type);
    if (enumerator) this.enumerators.add(name);
  }

  // #undef: this scope forgets a macro (the constant or alias it made),
  // and hides a parent's macro of that name, as C forgets a macro whatever
  // its body was. An enum member is no macro: its constant stays, here and in the
  // parents (also where a #define gave the name the member's own value).
  undefine(name) {
    if (!this.enumerators.has(name)) {
      this.constants.delete(name);
      this.constantTypes.delete(name);
    }
    this.aliases.delete(name);
    this.hidden.add(name);
  }

  // Takes in what `other` (a scope whose parent is this one) declared.
  // `other` is spent: a map of it may become this scope's own (where this
  // one's is empty, as a new set's are, which saves copying a whole
  // header's names), so read what it declared before.
  adopt(other) {
    // What `other` #undef'd first: its own maps hold what was defined after.
    for (const name of other.hidden) this.undefine(name);
    for (const key of ADOPTED_MAPS) {
      if (this[key].size === 0) this[key] = other[key];
      else for (const [name, value] of other[key]) this[key].set(name, value);
    }
    for (const name of other.constTypedefs) this.constTypedefs.add(name);
    for (const name of other.enumerators) this.enumerators.add(name);
    for (const entry of other.skipped) this.skipped.push(entry);
  }
}

// The maps adopt takes in.
const ADOPTED_MAPS = ['typedefs', 'tags', 'functions', 'variables', 'aliases', 'constants', 'constantTypes', 'symbols', 'statics'];

// The maps whose parents' entries #undef hides: what macros define.
const HIDDEN_MAPS = new Set(['constants', 'constantTypes', 'aliases']);

const MIN_SAFE = BigInt(Number.MIN_SAFE_INTEGER);
const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);

// Runs `work(parser)` over `source` in a scope of its own and takes its
// declarations into `scope` only if it succeeds, so a bad declaration
// leaves `scope` as it was (except that a struct declared earlier without
// a body keeps a body it was given).
function transact(caller, source, scope, work) {
  if (typeof source !== 'string') throw new TypeError(`${caller}: the declarations must be a string, got ${typeof source}`);
  if (!(scope instanceof Scope)) throw new TypeError(`${caller}: the scope must be a Scope`);
  const draft = new Scope([scope]);
  const parser = new Parser(source, draft);
  try {
    const result = work(parser);
    scope.adopt(draft);
    return result;
  } finally {
    parser.finish();
  }
}

// Parses C declarations into `scope`; returns `scope`. A bad declaration
// throws a SyntaxError whose message ends with (line:column) and that has
// `line` and `column`; with `skip` it is left out and listed in
// scope.skipped instead.
function parse(source, scope = new Scope(), { skip = false } = {}) {
  transact('parse', source, scope, (parser) => parser.parseDeclarations({ skip }));
  return scope;
}

// The type a type name spells, such as "struct timeval *", "int[4]" or
// "int (*)(int)".
function parseType(text, scope = new Scope()) {
  return transact('parseType', text, scope, (parser) => {
    const type = parser.typeName();
    const rest = parser.peek();
    if (rest.type !== 'eof') parser.raise(rest.pos, `unexpected '${rest.value}' after the type name`);
    return type;
  });
}

// Declares through the JavaScript-object form (lib/types/object-form.js
// lists its shapes): returns the type a description makes, or an array of
// them for an array of descriptions. Like parse, it adds nothing to
// `scope` when it throws.
function fromObject(desc, scope = new Scope()) {
  if (!(scope instanceof Scope)) throw new TypeError('fromObject: the scope must be a Scope');
  const draft = new Scope([scope]);
  const form = new ObjectForm(draft);
  try {
    const result = form.build(desc);
    scope.adopt(draft);
    return result;
  } finally {
    form.finish();
  }
}

module.exports = { Scope, parse, parseType, fromObject };

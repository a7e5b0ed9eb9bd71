'use strict';
// The grammar of the C subset the front end reads: function prototypes,
// struct/union/enum definitions, typedefs, `#define NAME <integer>` and
// `#pragma pack`. It builds type objects (lib/types/model.js) straight
// from the tokens and records every declaration in a Scope. Anything
// outside the subset stops with a SyntaxError that says what and where.
const model = require('../types/model');
const { tokenize, syntaxError } = require('./tokens');
const { parseConstant, Arithmetic } = require('./constants');

const QUALIFIERS = new Set(['const', 'volatile', 'restrict', '__restrict', '__restrict__', '__const', '__volatile__']);
const TYPE_WORDS = new Set(['void', 'char', 'short', 'int', 'long', 'float', 'double', 'signed', 'unsigned', '_Bool', 'bool', '__signed__']);
const RECORD_WORDS = new Set(['struct', 'union', 'enum']);
const IGNORED_WORDS = new Set(['extern', '__extension__']);

// Words a header may hold that are outside the subset, with what to say.
const REFUSED_WORDS = new Map([
  ['_Complex', 'complex types are not supported'],
  ['__int128', '__int128 is not supported'],
  ['_Atomic', '_Atomic is not supported'],
  ['static', "'static' is not supported: declare functions as a header does"],
  ['inline', "'inline' is not supported: declare functions as a header does"],
  ['__inline', "'inline' is not supported: declare functions as a header does"],
  ['register', "'register' is not supported"],
  ['auto', "'auto' is not supported"],
  ['_Thread_local', "'_Thread_local' is not supported"],
  ['thread_local', "'thread_local' is not supported"],
  ['__declspec', '__declspec is not supported'],
  ['_Alignas', '_Alignas is not supported'],
  ['alignas', 'alignas is not supported'],
  ['__asm__', 'asm labels are not supported'],
  ['__asm', 'asm labels are not supported'],
  ['asm', 'asm labels are not supported'],
  ['typeof', 'typeof is not supported'],
  ['__typeof__', 'typeof is not supported'],
]);

// Attributes that change neither layout nor calling convention; they are
// accepted and ignored so that prototypes can be pasted from headers.
const HARMLESS_ATTRIBUTES = new Set([
  'nonnull', 'pure', 'const', 'nothrow', 'deprecated', 'warn_unused_result', 'malloc', 'format',
  'format_arg', 'noreturn', 'visibility', 'leaf', 'returns_nonnull', 'access', 'unused', 'used',
  'cold', 'hot', 'alloc_size', 'sentinel', 'unavailable', 'fd_arg', 'fd_arg_read', 'fd_arg_write',
  'dllimport', 'may_alias', 'null_terminated_string_arg',
]);

// Keyword spellings of the arithmetic types, by the words they are made of
// (sorted), to the name of the builtin type.
function arithmeticName(words, raise, pos) {
  const count = (w) => words.filter((x) => x === w).length;
  const signedness = count('signed') + count('__signed__');
  const unsigned = count('unsigned');
  for (const w of ['void', 'char', 'short', 'int', 'float', 'double', '_Bool', 'bool', 'signed', 'unsigned']) {
    if (count(w) > 1) raise(pos, `duplicate '${w}'`);
  }
  if (count('long') > 2) raise(pos, "'long long long' is too long");
  if (signedness && unsigned) raise(pos, "both 'signed' and 'unsigned' in one type");
  const longs = count('long');
  const rest = words.filter((w) => !['signed', '__signed__', 'unsigned', 'long'].includes(w));
  const sign = unsigned ? 'unsigned ' : '';
  const only = (...allowed) => rest.every((w) => allowed.includes(w));
  if (longs === 1 && rest.length === 1 && rest[0] === 'double') raise(pos, 'long double is not supported');
  if (rest.length > 1 && !(rest.length === 2 && rest.includes('int') && (rest.includes('short')))) {
    raise(pos, `'${rest.join(' ')}' is not a type`);
  }
  const base = rest[0];
  if (['void', 'float', 'double', '_Bool', 'bool'].includes(base)) {
    if (longs || signedness || unsigned) raise(pos, `'${words.join(' ')}' is not a type`);
    return base === '_Bool' ? 'bool' : base;
  }
  if (base === 'char') {
    if (longs) raise(pos, `'${words.join(' ')}' is not a type`);
    return unsigned ? 'unsigned char' : signedness ? 'signed char' : 'char';
  }
  if (rest.includes('short')) {
    if (longs) raise(pos, `'${words.join(' ')}' is not a type`);
    return `${sign}short`;
  }
  if (!only('int')) raise(pos, `'${words.join(' ')}' is not a type`);
  if (longs === 2) return `${sign}long long`;
  if (longs === 1) return `${sign}long`;
  return `${sign}int`;
}

class Parser {
  // Parses `source` into `scope` (a Scope of lib/declare/index.js).
  // Thread: JavaScript only; one parser per parse call.
  constructor(source, scope) {
    this.source = source;
    this.scope = scope;
    this.platform = scope.platform;
    this.builtins = model.builtinTypes(scope.platform);
    this.tokens = tokenize(source);
    this.index = 0;
    this.packStack = [];
    this.pack = null; // the #pragma pack limit in force, or null
    this.records = []; // records made here, frozen when the parse ends
    this.arithmetic = new Arithmetic(this.builtins, scope.platform,
      (name) => scope.lookupConstantValue(name), (pos, message) => this.raise(pos, message));
  }

  raise(pos, message) {
    throw syntaxError(this.source, pos, message);
  }

  peek(ahead = 0) {
    return this.tokens[Math.min(this.index + ahead, this.tokens.length - 1)];
  }

  next() {
    const token = this.peek();
    if (this.index < this.tokens.length - 1) this.index += 1;
    return token;
  }

  is(token, value) {
    return (token.type === 'punct' || token.type === 'name') && token.value === value;
  }

  accept(value) {
    if (!this.is(this.peek(), value)) return false;
    this.next();
    return true;
  }

  expect(value, what = `'${value}'`) {
    const token = this.peek();
    if (!this.is(token, value)) this.raise(token.pos, `expected ${what}, got ${describe(token)}`);
    return this.next();
  }

  // Whether `token` begins a type name (for casts and nested declarators).
  startsType(token) {
    if (token.type !== 'name') return false;
    const w = token.value;
    return TYPE_WORDS.has(w) || RECORD_WORDS.has(w) || QUALIFIERS.has(w) || this.typedefNamed(w) !== undefined;
  }

  typedefNamed(name) {
    return this.scope.lookupTypedef(name);
  }

  // --- declarations -------------------------------------------------------

  parseDeclarations() {
    for (;;) {
      const token = this.peek();
      if (token.type === 'eof') break;
      if (token.type === 'directive') this.directive(this.next());
      else if (!this.accept(';')) this.declaration();
    }
    this.finish();
  }

  // Freezes the records made by this parse; anonymous ones have had their
  // chance to be named by a typedef.
  finish() {
    for (const record of this.records) model.freezeRecord(record);
  }

  declaration() {
    const specs = this.specifiers({ storage: true });
    if (this.accept(';')) {
      if (!specs.declaresTag) this.raise(specs.pos, 'declaration does not declare anything');
      return;
    }
    for (;;) {
      const d = this.declarator('named');
      this.skipAttributes(null);
      const { type, constQual } = this.derive(specs, d);
      if (this.is(this.peek(), '{')) this.raise(this.peek().pos, 'function bodies are not supported');
      if (this.is(this.peek(), '=')) this.raise(this.peek().pos, 'initializers are not supported');
      if (specs.typedef) this.defineTypedef(d, type, constQual);
      else if (type.kind === 'function') this.defineFunction(d, type);
      else this.raise(d.namePos, `variable declarations are not supported ('${d.name}')`);
      if (!this.accept(',')) break;
    }
    this.expect(';', "';' after a declaration");
  }

  defineTypedef(d, type, constQual) {
    const known = this.scope.lookupTypedef(d.name);
    if (known !== undefined && !model.sameType(known, type)) {
      this.raise(d.namePos, `conflicting types for '${d.name}': '${known.name}' and '${type.name}'`);
    }
    if (known !== undefined) return;
    if (type.kind === 'struct' || type.kind === 'union') model.nameRecord(type, d.name);
    this.scope.typedefs.set(d.name, type);
    if (constQual) this.scope.constTypedefs.add(d.name);
  }

  defineFunction(d, type) {
    const known = this.scope.lookupFunction(d.name);
    if (known !== undefined && !model.sameType(known, type)) {
      this.raise(d.namePos, `conflicting types for '${d.name}': '${known.name}' and '${type.name}'`);
    }
    if (known === undefined) this.scope.functions.set(d.name, type);
  }

  // --- specifiers ---------------------------------------------------------

  // Reads declaration specifiers: storage class (when allowed), qualifiers
  // and one type. Returns { type, const, typedef, declaresTag, pos }.
  specifiers({ storage = false } = {}) {
    const start = this.peek();
    const specs = { type: null, const: false, typedef: false, declaresTag: false, pos: start.pos };
    const words = [];
    let typePos = start.pos;
    for (;;) {
      const token = this.peek();
      if (token.type !== 'name') break;
      const w = token.value;
      if (QUALIFIERS.has(w)) {
        this.next();
        if (w === 'const' || w === '__const') specs.const = true;
      } else if (w === 'typedef' || IGNORED_WORDS.has(w)) {
        if (!storage) this.raise(token.pos, `'${w}' is not allowed here`);
        this.next();
        if (w === 'typedef') specs.typedef = true;
      } else if (w === '__attribute__' || w === '__attribute') {
        this.skipAttributes(null);
      } else if (REFUSED_WORDS.has(w)) {
        this.raise(token.pos, REFUSED_WORDS.get(w));
      } else if (TYPE_WORDS.has(w)) {
        if (specs.type) this.raise(token.pos, `'${w}' after the type '${specs.type.name}'`);
        if (!words.length) typePos = token.pos;
        words.push(this.next().value);
      } else if (RECORD_WORDS.has(w)) {
        if (specs.type || words.length) this.raise(token.pos, `'${w}' after a type`);
        const record = this.recordSpecifier();
        specs.type = record.type;
        specs.declaresTag = record.declaresTag;
      } else if (!specs.type && !words.length && this.typedefNamed(w) !== undefined) {
        this.next();
        specs.type = this.typedefNamed(w);
        if (this.scope.lookupConstTypedef(w)) specs.const = true;
      } else if (!specs.type && !words.length) {
        this.raise(token.pos, `unknown type name '${w}'`);
      } else {
        break;
      }
    }
    if (words.length) specs.type = this.builtins.get(arithmeticName(words, (p, m) => this.raise(p, m), typePos));
    if (!specs.type) this.raise(start.pos, `expected a type, got ${describe(start)}`);
    return specs;
  }

  // Reads __attribute__((...)) lists. On a struct or union (`record` set)
  // `packed` is what they may say; elsewhere only attributes that change
  // neither layout nor calls are accepted. Returns whether `packed` was seen.
  skipAttributes(record) {
    let packed = false;
    while (this.is(this.peek(), '__attribute__') || this.is(this.peek(), '__attribute')) {
      this.next();
      this.expect('(', "'((' after __attribute__");
      this.expect('(', "'((' after __attribute__");
      while (!this.is(this.peek(), ')')) {
        const token = this.next();
        if (token.type !== 'name') this.raise(token.pos, `expected an attribute name, got ${describe(token)}`);
        const name = token.value.replace(/^__(.*)__$/, '$1');
        if (name === 'packed' && record) packed = true;
        else if (name === 'packed') this.raise(token.pos, "'packed' applies to structs and unions only");
        else if (name === 'aligned') this.raise(token.pos, "attribute 'aligned' is not supported");
        else if (!HARMLESS_ATTRIBUTES.has(name)) this.raise(token.pos, `attribute '${token.value}' is not supported`);
        if (this.is(this.peek(), '(')) this.skipBalanced();
        if (!this.accept(',')) break;
      }
      this.expect(')');
      this.expect(')');
    }
    return packed;
  }

  skipBalanced() {
    const open = this.next();
    let depth = 1;
    while (depth > 0) {
      const token = this.next();
      if (token.type === 'eof') this.raise(open.pos, "unbalanced '('");
      if (this.is(token, '(')) depth += 1;
      else if (this.is(token, ')')) depth -= 1;
    }
  }

  // struct/union/enum, with or without a body. Returns { type, declaresTag }.
  recordSpecifier() {
    const keyword = this.next();
    const kind = keyword.value;
    let packed = kind !== 'enum' && this.skipAttributes(kind);
    let tag = null;
    let tagPos = keyword.pos;
    if (this.peek().type === 'name' && !this.is(this.peek(), '__attribute__')) {
      const token = this.next();
      tag = token.value;
      tagPos = token.pos;
    }
    const hasBody = this.is(this.peek(), '{');
    if (tag === null && !hasBody) this.raise(this.peek().pos, `expected a tag or '{' after '${kind}'`);
    if (kind === 'enum') return { type: this.enumSpecifier(tag, tagPos, hasBody), declaresTag: true };
    const type = this.recordFor(kind, tag, tagPos);
    const declaresTag = tag !== null;
    if (!hasBody) return { type, declaresTag };
    const open = this.next();
    const members = this.members(kind);
    packed = this.skipAttributes(kind) || packed;
    const pack = packed ? 1 : this.pack;
    this.completeRecord(type, members, pack, open.pos);
    return { type, declaresTag };
  }

  // The record a tag names, made (incomplete) in this scope when unknown.
  recordFor(kind, tag, pos) {
    if (tag === null) {
      const record = model.createRecord(kind, null);
      this.records.push(record);
      return record;
    }
    const known = this.scope.lookupTag(tag);
    if (known !== undefined) {
      if (known.kind !== kind) this.raise(pos, `'${tag}' is declared as '${known.name}', not as a ${kind}`);
      return known;
    }
    const record = model.createRecord(kind, tag);
    this.scope.tags.set(tag, record);
    this.records.push(record);
    return record;
  }

  completeRecord(record, members, pack, pos) {
    if (!record.complete) {
      model.completeRecord(record, members, pack);
      if (!this.records.includes(record)) this.records.push(record);
      return;
    }
    // A repeated definition (the same header read again) is fine if it says
    // the same thing.
    const same = record.pack === pack && record.fields.length === members.length
      && members.every((m, i) => m.name === record.fields[i].name && model.sameType(m.type, record.fields[i].type));
    if (!same) this.raise(pos, `redefinition of '${record.name}' with different members`);
  }

  // The members of a struct or union body, after its '{' up to its '}'.
  members(kind) {
    const members = [];
    const seen = new Set();
    while (!this.accept('}')) {
      if (this.peek().type === 'directive') this.raise(this.peek().pos, 'preprocessor lines are only allowed between declarations');
      const specs = this.specifiers();
      if (this.is(this.peek(), ';')) {
        this.raise(this.peek().pos, specs.type.kind === 'struct' || specs.type.kind === 'union'
          ? 'anonymous struct or union members are not supported' : 'member declaration without a name');
      }
      for (;;) {
        const d = this.declarator('named');
        if (this.is(this.peek(), ':')) this.raise(this.peek().pos, 'bit-fields are not supported');
        this.skipAttributes(null);
        const { type } = this.derive(specs, d);
        if (seen.has(d.name)) this.raise(d.namePos, `duplicate member '${d.name}'`);
        seen.add(d.name);
        members.push({ name: d.name, type, pos: d.namePos });
        if (!this.accept(',')) break;
      }
      this.expect(';', "';' after a member");
    }
    members.forEach((m, i) => this.checkMember(kind, m, i === members.length - 1));
    return members.map(({ name, type }) => ({ name, type }));
  }

  checkMember(kind, { name, type, pos }, last) {
    if (type.kind === 'function') this.raise(pos, `member '${name}' has function type`);
    if (type.size !== undefined) return;
    if (type.kind === 'array' && type.length === undefined && type.element.size !== undefined) {
      if (kind === 'union') this.raise(pos, `flexible array member '${name}' in a union`);
      if (!last) this.raise(pos, `flexible array member '${name}' is not last`);
      return;
    }
    this.raise(pos, `member '${name}' has incomplete type '${type.name}'`);
  }

  enumSpecifier(tag, pos, hasBody) {
    const known = tag === null ? undefined : this.scope.lookupTag(tag);
    if (known !== undefined && known.kind !== 'enum') this.raise(pos, `'${tag}' is declared as '${known.name}', not as an enum`);
    if (!hasBody) {
      if (known === undefined) this.raise(pos, `'enum ${tag}' is not declared`);
      return known;
    }
    const open = this.next();
    const { members, base } = this.enumerators();
    if (known !== undefined) {
      const same = known.members.size === members.size && [...members].every(([n, v]) => known.members.get(n) === v);
      if (!same) this.raise(open.pos, `redefinition of 'enum ${tag}' with different members`);
      return known;
    }
    const type = model.enumType(tag, members, base);
    if (tag !== null) this.scope.tags.set(tag, type);
    return type;
  }

  // The enumerators of an enum body up to its '}'; each becomes a constant.
  enumerators() {
    const members = new Map();
    const int = this.builtins.get('int');
    const uint = this.builtins.get('unsigned int');
    let value = -1n;
    const positions = [];
    while (!this.accept('}')) {
      const token = this.next();
      if (token.type !== 'name') this.raise(token.pos, `expected an enumerator name, got ${describe(token)}`);
      if (this.accept('=')) {
        ({ value } = this.arithmetic.evaluate(parseConstant(this)));
      } else {
        value += 1n;
      }
      if (value < -(2n ** 31n) || value >= 2n ** 32n) {
        this.raise(token.pos, `enumerator '${token.value}' does not fit in int or unsigned int`);
      }
      if (members.has(token.value)) this.raise(token.pos, `duplicate enumerator '${token.value}'`);
      members.set(token.value, Number(value));
      positions.push(token.pos);
      this.defineConstant(token.value, value, this.arithmetic.fits(value, int) ? int : uint, token.pos);
      if (!this.accept(',')) {
        this.expect('}', "',' or '}' after an enumerator");
        break;
      }
    }
    const values = [...members.values()];
    const base = values.every((v) => v >= -(2 ** 31) && v < 2 ** 31) ? int : uint;
    if (base === uint) {
      const negative = values.findIndex((v) => v < 0);
      if (negative !== -1) this.raise(positions[negative], 'enumerators do not fit in int or unsigned int together');
    }
    return { members, base };
  }

  defineConstant(name, value, type, pos) {
    const known = this.scope.lookupConstantValue(name);
    if (known !== undefined && known.value !== value) this.raise(pos, `'${name}' is already defined as ${known.value}`);
    this.scope.defineConstant(name, value, type);
  }

  // --- declarators --------------------------------------------------------

  // A declarator: `mode` is 'named' (a name is required), 'abstract' (none
  // allowed) or 'either'. Returns { name, namePos, ops, pos }, where `ops`
  // are the derivations to apply to the specifiers' type in order
  // (pointer, array, function), innermost first.
  declarator(mode) {
    const pos = this.peek().pos;
    const pointers = [];
    while (this.accept('*')) {
      let constQual = false;
      while (this.peek().type === 'name' && QUALIFIERS.has(this.peek().value)) {
        const w = this.next().value;
        if (w === 'const' || w === '__const') constQual = true;
      }
      this.skipAttributes(null);
      pointers.push({ op: 'pointer', constQual });
    }
    let inner = null;
    let name = null;
    let namePos = this.peek().pos;
    const token = this.peek();
    if (this.is(token, '(') && this.startsNestedDeclarator(this.peek(1))) {
      this.next();
      inner = this.declarator(mode);
      this.expect(')');
    } else if (token.type === 'name' && !this.isKeyword(token.value)) {
      if (mode === 'abstract') this.raise(token.pos, `unexpected name '${token.value}' in a type name`);
      name = this.next().value;
      namePos = token.pos;
    } else if (token.type === 'name' && REFUSED_WORDS.has(token.value)) {
      this.raise(token.pos, REFUSED_WORDS.get(token.value));
    }
    const suffixes = [];
    for (;;) {
      const open = this.peek();
      if (this.accept('[')) {
        let length;
        if (!this.is(this.peek(), ']')) length = this.arrayLength();
        this.expect(']');
        suffixes.push({ op: 'array', length, pos: open.pos });
      } else if (this.accept('(')) {
        suffixes.push({ op: 'function', ...this.parameters(), pos: open.pos });
      } else {
        break;
      }
    }
    if (inner) {
      name = inner.name;
      namePos = inner.namePos;
    }
    if (mode === 'named' && name === null) {
      this.raise(this.peek().pos, `expected a name, got ${describe(this.peek())}`);
    }
    return { name, namePos, ops: [...pointers, ...suffixes.reverse(), ...(inner ? inner.ops : [])], pos };
  }

  // Words that cannot name a declaration (a typedef name can: it is then
  // redeclared, which defineTypedef checks).
  isKeyword(word) {
    return TYPE_WORDS.has(word) || RECORD_WORDS.has(word) || QUALIFIERS.has(word) || REFUSED_WORDS.has(word)
      || IGNORED_WORDS.has(word) || word === 'typedef' || word === '__attribute__' || word === '__attribute';
  }

  startsNestedDeclarator(token) {
    if (this.is(token, '*') || this.is(token, '(') || this.is(token, '[')) return true;
    return token.type === 'name' && !this.startsType(token) && token.value !== '__attribute__';
  }

  arrayLength() {
    const start = this.peek();
    const { value } = this.arithmetic.evaluate(parseConstant(this));
    if (value < 0n) this.raise(start.pos, `array length is negative (${value})`);
    if (value > BigInt(Number.MAX_SAFE_INTEGER)) this.raise(start.pos, `array length ${value} is too large`);
    return Number(value);
  }

  // A parameter list after its '(' up to its ')': { params, variadic }.
  // `(void)` and `()` are both empty lists.
  parameters() {
    const params = [];
    let variadic = false;
    if (this.accept(')')) return { params, variadic };
    if (this.is(this.peek(), 'void') && this.is(this.peek(1), ')')) {
      this.next();
      this.next();
      return { params, variadic };
    }
    for (;;) {
      if (this.accept('...')) {
        variadic = true;
        this.expect(')', "')' after '...'");
        break;
      }
      const specs = this.specifiers();
      const d = this.declarator('either');
      this.skipAttributes(null);
      let { type, constQual } = this.derive(specs, d);
      if (type.kind === 'array') type = model.pointerTo(type.element, constQual);
      else if (type.kind === 'function') type = model.pointerTo(type);
      if (type.kind === 'void') this.raise(d.pos, "'void' must be the only parameter, and unnamed");
      params.push({ name: d.name, type });
      if (!this.accept(',')) {
        this.expect(')', "',' or ')' in a parameter list");
        break;
      }
    }
    return { params, variadic };
  }

  // Applies a declarator's derivations to the specifiers' type. Returns the
  // type and whether it is itself const (which the pointer made next from
  // it records as targetConst).
  derive(specs, d) {
    let type = specs.type;
    let constQual = specs.const;
    for (const op of d.ops) {
      if (op.op === 'pointer') {
        type = model.pointerTo(type, constQual && type.kind !== 'function');
        constQual = op.constQual;
      } else if (op.op === 'array') {
        if (type.kind === 'function') this.raise(op.pos, 'array of functions');
        if (type.size === undefined) this.raise(op.pos, `array of incomplete type '${type.name}'`);
        type = model.arrayOf(type, op.length);
      } else {
        if (type.kind === 'function') this.raise(op.pos, 'function returning a function');
        if (type.kind === 'array') this.raise(op.pos, 'function returning an array');
        type = model.functionType(type, op.params, op.variadic);
        constQual = false;
      }
    }
    return { type, constQual };
  }

  // A type name (as in a cast, sizeof or parseType): specifiers and an
  // abstract declarator.
  typeName() {
    const specs = this.specifiers();
    const d = this.declarator('abstract');
    return this.derive(specs, d).type;
  }

  // --- preprocessor lines -------------------------------------------------

  // A parser over the tokens of one preprocessor line that shares this
  // one's scope, state and error reporting.
  over(tokens) {
    const sub = Object.create(this);
    sub.tokens = tokens;
    sub.index = 0;
    return sub;
  }

  directive(token) {
    const sub = this.over(token.tokens);
    switch (token.value) {
      case 'define': return this.define(token, sub);
      case 'pragma': return this.pragma(token, sub);
      case 'include':
        return this.raise(token.pos, '#include is not supported: declare the types and functions you use');
      default:
        return this.raise(token.pos, `#${token.value} is not supported: only #define of integer constants and #pragma pack are`);
    }
  }

  // `#define NAME <integer constant expression>`.
  define(token, sub) {
    const name = sub.next();
    if (name.type !== 'name') this.raise(name.pos, `expected a name after #define, got ${describe(name)}`);
    const after = sub.peek();
    if (this.is(after, '(') && after.pos === name.pos + name.value.length) {
      this.raise(name.pos, `function-like macros are not supported ('${name.value}')`);
    }
    if (after.type === 'eof') this.raise(name.pos, `#define ${name.value} has no value: only integer constants can be defined`);
    if (after.type === 'string') this.raise(after.pos, `#define ${name.value} is a string: only integer constants can be defined`);
    const { value, type } = this.arithmetic.evaluate(parseConstant(sub));
    if (sub.peek().type !== 'eof') {
      this.raise(sub.peek().pos, `#define ${name.value} is not an integer constant expression`);
    }
    this.defineConstant(name.value, value, type, name.pos);
  }

  // `#pragma pack(n)`, `pack()`, `pack(push[, n])`, `pack(pop)`, and
  // `#pragma once` (ignored).
  pragma(token, sub) {
    const what = sub.next();
    if (this.is(what, 'once') && sub.peek().type === 'eof') return;
    if (!this.is(what, 'pack')) {
      this.raise(what.pos, `#pragma ${what.value ?? ''} is not supported: only #pragma pack is`.replace('  ', ' '));
    }
    sub.expect('(');
    const limit = () => {
      const t = sub.next();
      const n = t.type === 'number' ? Number(t.value) : NaN;
      if (![1, 2, 4, 8, 16].includes(n)) this.raise(t.pos, `#pragma pack takes 1, 2, 4, 8 or 16, got ${describe(t)}`);
      return n;
    };
    if (sub.accept('push')) {
      this.packStack.push(this.pack);
      if (sub.accept(',')) this.pack = limit();
    } else if (sub.accept('pop')) {
      if (!this.packStack.length) this.raise(what.pos, '#pragma pack(pop) without a matching push');
      this.pack = this.packStack.pop();
    } else if (this.is(sub.peek(), ')')) {
      this.pack = null;
    } else {
      this.pack = limit();
    }
    sub.expect(')');
    if (sub.peek().type !== 'eof') this.raise(sub.peek().pos, `unexpected ${describe(sub.peek())} after #pragma pack(...)`);
  }
}

function describe(token) {
  if (token.type === 'eof') return 'the end';
  if (token.type === 'directive') return `#${token.value}`;
  if (token.type === 'number' || token.type === 'char') return `'${token.value}'`;
  return `'${token.value}'`;
}

module.exports = { Parser };

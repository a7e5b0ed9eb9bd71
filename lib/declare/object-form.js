'use strict';
// The JavaScript-object form of declarations, for programs that make them
// at run time. It builds the same type objects as the C form, with the same
// rules, through the C parser's own checks; a mistake is a TypeError that
// names where in the description it is.
//
//   'int *', 'struct point'                          a type name in C
//   { struct: 'point', fields: { x: 'int', y: 'double' }, packed, pack, align }
//   { struct: 'flags', fields: [['mode', 'unsigned', 3], { type: 'int', bits: 0 }] }
//                                                    bit-fields: [name, type, bits]
//                                                    or { name, type, bits }; no
//                                                    name: an unnamed one
//   { union: 'u', fields: [['i', 'int'], ['f', 'float']] }
//   fields: { x: { type: 'int', align: 16 } } or [{ name: 'x', type, align }]
//     (align: __attribute__((aligned(n))) on the member or the record);
//     [{ name: null, type: { union: null, fields } }] is an anonymous member
//   { struct: 'later' }                              a tag without a body
//   { enum: 'color', members: ['RED', ['GREEN', 5], 'BLUE'] }  or { RED: 0, ... }
//   { function: 'add', result: 'int', params: ['int', { name: 'b', type: 'int' }], variadic }
//   { typedef: 'point_t', type: 'struct point' }
//   { pointer: 'char', const: true }, { array: 'int', length: 4 }
//   { constant: 'LIMIT', value: 10 }
//   [desc, ...]                                      several, in order
// Anywhere a type is expected, a type object made before may stand too.
const model = require('../types/model');
const { Parser } = require('./grammar');

const KINDS = ['struct', 'union', 'enum', 'function', 'typedef', 'pointer', 'array', 'constant'];
// The keys each kind of description takes besides its own (a misspelt
// `packed` would otherwise change a layout without a word).
const KEYS = {
  struct: ['fields', 'packed', 'pack', 'align'],
  union: ['fields', 'packed', 'pack', 'align'],
  enum: ['members'],
  function: ['result', 'params', 'variadic'],
  typedef: ['type'],
  pointer: ['const'],
  array: ['length'],
  constant: ['value'],
};

// A type object made before (descriptions have no `kind`).
const isTypeObject = (value) => model.isType(value);
// A field's type given with its alignment: { type, align }.
const isFieldSpec = (f) => f !== null && typeof f === 'object' && !isTypeObject(f) && Object.hasOwn(f, 'type')
  && !KINDS.some((k) => Object.hasOwn(f, k)) && Object.keys(f).every((key) => key === 'type' || key === 'align');
const isNamedParameter = (p) => p !== null && typeof p === 'object' && !isTypeObject(p)
  && Object.hasOwn(p, 'type') && !KINDS.some((k) => Object.hasOwn(p, k));

const show = (value) => (typeof value === 'string' ? `'${value}'` : typeof value === 'bigint' ? `${value}n` : String(value));

class ObjectForm {
  // Builds into `scope`. The C parser's checks report through fail(), as
  // TypeErrors naming the path into the description.
  constructor(scope) {
    this.scope = scope;
    this.parser = new Parser('', scope);
    this.path = 'fromObject';
    this.parser.raise = (_pos, message) => this.fail(message);
  }

  fail(message) {
    throw new TypeError(`${this.path}: ${message}`);
  }

  // Runs `work` with `step` added to the path that errors name.
  at(step, work) {
    const saved = this.path;
    this.path = `${saved}${step}`;
    try {
      return work();
    } finally {
      this.path = saved;
    }
  }

  finish() {
    this.parser.finish();
  }

  build(desc) {
    if (Array.isArray(desc)) return desc.map((d, i) => this.at(`[${i}]`, () => this.build(d)));
    return this.type(desc);
  }

  // A type from a type name, a type object or a description. Returns
  // { type, constQual } through qualified(); type() gives the type alone.
  type(desc) {
    return this.qualified(desc).type;
  }

  qualified(desc) {
    if (typeof desc === 'string') return this.parseTypeName(desc);
    if (desc === null || typeof desc !== 'object') this.fail(`expected a type name or a description, got ${show(desc)}`);
    if (isTypeObject(desc)) return { type: desc, constQual: false };
    const kinds = KINDS.filter((k) => Object.hasOwn(desc, k));
    if (kinds.length !== 1) {
      this.fail(kinds.length ? `one description holds ${kinds.join(' and ')}` : `expected one of the keys ${KINDS.join(', ')}`);
    }
    const kind = kinds[0];
    const label = typeof desc[kind] === 'string' ? ` ${desc[kind]}` : '';
    return this.at(` (${kind}${label})`, () => {
      const unknown = Object.keys(desc).find((key) => key !== kind && !KEYS[kind].includes(key));
      if (unknown !== undefined) this.fail(`${kind === 'enum' || kind === 'array' ? 'an' : 'a'} ${kind} description has no key '${unknown}' (it takes ${KEYS[kind].join(', ')})`);
      // Descriptions nested in descriptions count against the parser's
      // nesting limit, as C's nested declarations do.
      this.parser.enter(0);
      const result = this[`${kind}Form`](desc);
      this.parser.leave();
      return result;
    });
  }

  parseTypeName(text) {
    const parser = new Parser(text, this.scope);
    parser.records = this.parser.records;
    try {
      const result = parser.qualifiedTypeName();
      const rest = parser.peek();
      if (rest.type !== 'eof') parser.raise(rest.pos, `unexpected '${rest.value}' after the type name`);
      return result;
    } catch (error) {
      if (error instanceof SyntaxError) this.fail(`in ${show(text)}: ${error.message}`);
      throw error;
    }
  }

  name(value, what, { optional = false } = {}) {
    if (optional && (value === null || value === undefined)) return null;
    if (typeof value !== 'string' || !/^[A-Za-z_$][\w$]*$/.test(value) || this.parser.isKeyword(value)) {
      this.fail(`${what} must be a C identifier, got ${show(value)}`);
    }
    return value;
  }

  structForm(desc) {
    return this.record('struct', desc);
  }

  unionForm(desc) {
    return this.record('union', desc);
  }

  record(kind, desc) {
    const tag = this.name(desc[kind], `the ${kind} tag`, { optional: true });
    const record = this.parser.recordFor(kind, tag, 0);
    if (desc.fields === undefined) {
      if (tag === null) this.fail(`an anonymous ${kind} needs fields`);
      return { type: record, constQual: false };
    }
    const members = this.fields(desc.fields);
    members.forEach((m, i) => this.at(`.fields.${m.name}`, () => this.parser.checkMember(kind, m, i === members.length - 1)));
    const pack = this.pack(desc);
    const align = this.align(desc.align);
    this.parser.completeRecord(record, members, pack, 0, { packed: desc.packed === true, align });
    return { type: record, constQual: false };
  }

  // Members from { name: type } or [[name, type]] or [{ name, type }];
  // a bit-field as [name, type, bits] or { name, type, bits }, an unnamed
  // one as { type, bits }; a type may be { type, align } (see the top of
  // this file).
  fields(fields) {
    let pairs;
    if (Array.isArray(fields)) {
      pairs = fields.map((f, i) => this.at(`.fields[${i}]`, () => {
        if (Array.isArray(f) && f.length === 2) return { name: f[0], type: f[1] };
        if (Array.isArray(f) && f.length === 3) return { name: f[0], type: f[1], bits: f[2] };
        if (f !== null && typeof f === 'object' && 'type' in f && 'bits' in f && (f.name ?? null) === null) {
          return { member: this.unnamedBitField(f) };
        }
        if (f !== null && typeof f === 'object' && 'name' in f && 'type' in f) {
          const unknown = Object.keys(f).find((key) => !['name', 'type', 'bits', 'align'].includes(key));
          if (unknown !== undefined) this.fail(`a field has no key '${unknown}' (it takes name, type, bits, align)`);
          return 'bits' in f ? { name: f.name, type: f.type, bits: f.bits, align: f.align } : { name: f.name, type: f.type, align: f.align };
        }
        return this.fail('expected [name, type] or { name, type }');
      }));
    } else if (fields !== null && typeof fields === 'object') {
      pairs = Object.entries(fields).map(([name, type]) => (isFieldSpec(type) ? { name, type: type.type, align: type.align } : { name, type }));
    } else {
      this.fail(`fields must be an object or an array, got ${show(fields)}`);
    }
    const seen = new Set();
    return pairs.map((pair) => {
      if (pair.member !== undefined) return pair.member; // an unnamed bit-field
      const { name, type, align } = pair;
      return this.at(`.fields.${name}`, () => {
        const member = { name, type: this.type(type), align: this.align(align) };
        if (name === null) {
          if ((member.type.kind !== 'struct' && member.type.kind !== 'union') || member.type.tag !== null) {
            this.fail('a field without a name must be a struct or union without a tag (an anonymous member)');
          }
          const inner = model.flatFields(member.type).map((f) => f.name);
          const clash = inner.find((n) => seen.has(n));
          if (clash !== undefined) this.fail(`duplicate member '${clash}' (in an anonymous ${member.type.kind})`);
          inner.forEach((n) => seen.add(n));
          return member;
        }
        this.name(name, 'a member name');
        if (seen.has(name)) this.fail(`duplicate member '${name}'`);
        seen.add(name);
        if ('bits' in pair) member.bits = this.bits(member.type, name, pair.bits);
        return member;
      });
    });
  }

  unnamedBitField(f) {
    const type = this.type(f.type);
    return { name: null, type, bits: this.bits(type, null, f.bits) };
  }

  // A bit-field's width, checked as the C parser checks one.
  bits(type, name, value) {
    if (!Number.isSafeInteger(value)) this.fail(`bits must be an integer, got ${show(value)}`);
    return this.parser.checkBitWidth(type, name, BigInt(value), 0);
  }

  // An `align` of a record or a field: a power of two, as aligned(n) takes.
  align(align) {
    if (align === undefined || align === null) return undefined;
    if (!Number.isSafeInteger(align) || align < 1 || align > 2 ** 28 || (align & (align - 1)) !== 0) {
      this.fail(`align must be a power of two up to 2^28, got ${show(align)}`);
    }
    return align;
  }

  pack(desc) {
    if (desc.packed !== undefined && typeof desc.packed !== 'boolean') this.fail(`packed must be a boolean, got ${show(desc.packed)}`);
    if (desc.packed) return 1;
    if (desc.pack === undefined || desc.pack === null) return null;
    if (![1, 2, 4, 8, 16].includes(desc.pack)) this.fail(`pack must be 1, 2, 4, 8 or 16, got ${show(desc.pack)}`);
    return desc.pack;
  }

  enumForm(desc) {
    const tag = this.name(desc.enum, 'the enum tag', { optional: true });
    const known = this.parser.enumTag(tag, 0);
    if (desc.members === undefined) {
      if (known === undefined) this.fail(tag === null ? 'an anonymous enum needs members' : `'enum ${tag}' is not declared`);
      return { type: known, constQual: false };
    }
    let entries;
    if (Array.isArray(desc.members)) entries = desc.members.map((m) => (Array.isArray(m) ? m : [m, undefined]));
    else if (desc.members !== null && typeof desc.members === 'object') entries = Object.entries(desc.members);
    else this.fail(`members must be an object or an array, got ${show(desc.members)}`);
    const members = new Map();
    const positions = [];
    let value = -1n;
    for (const [name, given] of entries) {
      this.at(`.members.${name}`, () => {
        this.name(name, 'an enumerator name');
        if (given === undefined) value = this.parser.nextEnumerator(value, name, 0);
        else if (typeof given === 'bigint' || Number.isSafeInteger(given)) value = BigInt(given);
        else this.fail(`an enumerator value must be an integer, got ${show(given)}`);
        this.parser.addEnumerator(members, positions, name, value, 0);
      });
    }
    return { type: this.parser.defineEnum(tag, known, members, positions, 0), constQual: false };
  }

  functionForm(desc) {
    const name = this.name(desc.function, 'the function name', { optional: true });
    if (desc.variadic !== undefined && typeof desc.variadic !== 'boolean') this.fail(`variadic must be a boolean, got ${show(desc.variadic)}`);
    const result = this.at('.result', () => this.type(desc.result ?? 'void'));
    if (result.kind === 'array' || result.kind === 'function') this.fail(`a function cannot return '${result.name}'`);
    const list = desc.params ?? [];
    let entries;
    if (Array.isArray(list)) {
      entries = list.map((p) => (isNamedParameter(p) ? [p.name ?? null, p.type] : [null, p]));
    } else if (list !== null && typeof list === 'object') {
      entries = Object.entries(list);
    } else {
      this.fail(`params must be an array or an object, got ${show(list)}`);
    }
    const params = entries.map(([paramName, description], i) => this.at(`.params[${i}]`, () => {
      this.name(paramName, 'a parameter name', { optional: true });
      const { type, constQual } = this.qualified(description);
      return { name: paramName, type: this.parser.parameterType(type, constQual, 0) };
    }));
    const type = this.parser.checkDepth(model.functionType(result, params, desc.variadic ?? false), 0);
    if (name !== null) this.parser.defineFunction({ name, namePos: 0 }, type);
    return { type, constQual: false };
  }

  typedefForm(desc) {
    const name = this.name(desc.typedef, 'the typedef name');
    const { type, constQual } = this.at('.type', () => this.qualified(desc.type));
    this.parser.defineTypedef({ name, namePos: 0 }, type, constQual);
    return { type: this.scope.lookupTypedef(name), constQual };
  }

  pointerForm(desc) {
    if (desc.const !== undefined && typeof desc.const !== 'boolean') this.fail(`const must be a boolean, got ${show(desc.const)}`);
    const { type, constQual } = this.at('.pointer', () => this.qualified(desc.pointer));
    return { type: this.parser.checkDepth(model.pointerTo(type, (desc.const ?? constQual) && type.kind !== 'function'), 0), constQual: false };
  }

  arrayForm(desc) {
    const { type: element, constQual } = this.at('.array', () => this.qualified(desc.array));
    const { length } = desc;
    if (length !== undefined && !(Number.isSafeInteger(length) && length >= 0)) {
      this.fail(`length must be a non-negative integer, got ${show(length)}`);
    }
    if (element.kind === 'function') this.fail('array of functions');
    if (element.size === undefined) this.fail(`array of incomplete type '${element.name}'`);
    if (length !== undefined) this.parser.checkSize(element.size * length, `an array of ${length} '${element.name}'`, 0);
    return { type: this.parser.checkDepth(model.arrayOf(element, length), 0), constQual };
  }

  constantForm(desc) {
    const name = this.name(desc.constant, 'the constant name');
    const { value } = desc;
    if (typeof value !== 'bigint' && !Number.isSafeInteger(value)) this.fail(`value must be an integer, got ${show(value)}`);
    const big = BigInt(value);
    const type = ['int', 'long long', 'unsigned long long'].map((n) => model.builtinTypes(this.scope.platform).get(n))
      .find((t) => (t.signed ? BigInt.asIntN(t.bits, big) : BigInt.asUintN(t.bits, big)) === big);
    if (!type) this.fail(`value ${show(value)} does not fit in 64 bits`);
    this.parser.defineConstant(name, big, type, 0);
    return { type, constQual: false };
  }
}

module.exports = { ObjectForm };

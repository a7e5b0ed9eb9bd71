'use strict';
// The parser's rules for struct, union and enum specifiers: tags, bodies,
// members and enumerators (mixed into Parser in grammar.js; `this` is the
// parser).
const model = require('../types/model');
const { layoutRecord } = require('../types/layout');
const { describeToken } = require('./tokens');
const { parseConstant } = require('./constants');
const { mergeAttributes } = require('./attributes');

const INT_MAX = 2n ** 31n - 1n;

// A member's own layout attributes: the larger of its _Alignas and its
// `aligned` (_Alignas(0) asks for nothing), and whether it is packed.
function memberAttributes(specs, attrs) {
  return { align: Math.max(specs.alignas ?? 0, attrs?.align ?? 0) || undefined, packed: attrs?.packed ?? false };
}

class RecordRules {
  // struct/union/enum, with or without a body. Returns { type, declaresTag,
  // body } (body: a struct or union body was given here).
  recordSpecifier() {
    const keyword = this.next();
    const kind = keyword.value;
    let attrs = this.attributes();
    let tag = null;
    let tagPos = keyword.pos;
    if (this.peek().type === 'name' && !this.atAttribute()) {
      const token = this.next();
      tag = token.value;
      tagPos = token.pos;
    }
    attrs = mergeAttributes(attrs, this.attributes());
    const hasBody = this.is(this.peek(), '{');
    if (tag === null && !hasBody) this.raise(this.peek().pos, `expected a tag or '{' after '${kind}'`);
    if (kind === 'enum') {
      const type = this.enumSpecifier(tag, tagPos, hasBody);
      // A packed enum takes the smallest integer type of its values, and
      // an aligned one another alignment: neither is modelled.
      attrs = mergeAttributes(attrs, hasBody ? this.attributes() : null);
      if (attrs?.packed) this.raise(attrs.packedPos, "'packed' on an enum is not supported");
      if (attrs?.align !== undefined) this.raise(attrs.pos, "'aligned' on an enum is not supported");
      return { type, declaresTag: true };
    }
    const type = this.recordFor(kind, tag, tagPos);
    const declaresTag = tag !== null;
    if (!hasBody) return { type, declaresTag };
    const open = this.next();
    this.enter(open.pos);
    const members = this.members(kind);
    this.leave();
    attrs = mergeAttributes(attrs, this.attributes());
    const packed = attrs?.packed ?? false;
    const pack = packed ? 1 : this.pack;
    this.completeRecord(type, members, pack, open.pos, { packed, align: attrs?.align });
    return { type, declaresTag, body: true };
  }

  // The record a tag names, made (incomplete) in this scope when unknown.
  recordFor(kind, tag, pos) {
    if (tag === null) {
      const record = model.createRecord(kind, null);
      this.records.add(record);
      return record;
    }
    const known = this.scope.lookupTag(tag);
    if (known !== undefined) {
      if (known.kind !== kind) this.raise(pos, `'${tag}' is declared as '${known.name}', not as a ${kind}`);
      return known;
    }
    const record = model.createRecord(kind, tag);
    this.scope.tags.set(tag, record);
    this.records.add(record);
    return record;
  }

  // Lays out `record` (a parent scope's, perhaps) only once its size is
  // known to be exact, so a record too large stays as it was.
  // `options`: the record's own attributes ({ packed, align }).
  completeRecord(record, members, pack, pos, options = {}) {
    const all = { ...options, rules: this.platform.bitFields };
    const layout = layoutRecord(record.kind, members, pack, all);
    if (!record.complete) {
      this.checkSize(layout.size, `'${record.name}'`, pos);
      model.completeRecord(record, members, pack, all, layout);
      this.records.add(record);
      return;
    }
    // A repeated definition (the same header read again) is fine if it says
    // the same thing.
    const named = members.filter((m) => m.name !== null || m.bits === undefined);
    const same = record.pack === pack && record.fields.length === named.length
      && record.size === layout.size && record.align === layout.align
      && named.every((m, i) => m.name === record.fields[i].name && m.bits === record.fields[i].bitWidth
        && model.sameType(m.type, record.fields[i].type)
        && layout.fields[i].offset === record.fields[i].offset && layout.fields[i].bitOffset === record.fields[i].bitOffset);
    if (!same) this.raise(pos, `redefinition of '${record.name}' with different members`);
  }

  // The members of a struct or union body, after its '{' up to its '}'.
  // A bit-field has `bits`, its width; an unnamed one (`int : 3;`) the
  // name null: it takes room in the layout and is no field.
  members(kind) {
    const members = [];
    const seen = new Set();
    while (!this.accept('}')) {
      if (this.peek().type === 'directive') this.raise(this.peek().pos, 'preprocessor lines are only allowed between declarations');
      if (this.accept(';')) continue;
      if (this.peek().type === 'name' && ['_Static_assert', 'static_assert'].includes(this.peek().value)) {
        this.staticAssert();
        continue;
      }
      const specs = this.specifiers();
      if (this.is(this.peek(), ';')) {
        this.anonymousMember(specs, members, seen);
        this.next();
        continue;
      }
      for (;;) {
        if (this.is(this.peek(), ':')) {
          const colon = this.next();
          const bits = this.bitWidth(specs.type, null, colon.pos);
          const attrs = mergeAttributes(specs.attrs, this.attributes());
          members.push({ name: null, type: specs.type, pos: colon.pos, bits, ...memberAttributes(specs, attrs) });
        } else {
          const d = this.declarator('named');
          const bits = this.accept(':') ? this.bitWidth(null, d, d.namePos) : undefined;
          const attrs = mergeAttributes(mergeAttributes(specs.attrs, d.attrs), this.attributes());
          const { type } = this.typed(specs, d, attrs);
          if (seen.has(d.name)) this.raise(d.namePos, `duplicate member '${d.name}'`);
          seen.add(d.name);
          members.push({ name: d.name, type, pos: d.namePos, bits: bits === undefined ? undefined : bits(type), ...memberAttributes(specs, attrs) });
        }
        if (!this.accept(',')) break;
      }
      this.expect(';', "';' after a member");
    }
    members.forEach((m, i) => this.checkMember(kind, m, i === members.length - 1));
    return members.map(({ name, type, bits, align, packed }) => (bits === undefined
      ? { name, type, align, packed } : { name, type, bits, align, packed }));
  }

  // A member without a declarator: a struct or union body without a tag
  // is an anonymous member (C11), whose members are reached as the
  // enclosing record's own, so their names must not clash with its others.
  // Any other struct or union (with a tag, or a typedef name) declares
  // nothing more, as gcc takes it (with a warning).
  anonymousMember(specs, members, seen) {
    const { type } = specs;
    if (type.kind !== 'struct' && type.kind !== 'union') this.raise(specs.pos, 'member declaration without a name');
    if (type.tag !== null || !specs.recordBody) return;
    for (const field of model.flatFields(type)) {
      if (seen.has(field.name)) this.raise(specs.pos, `duplicate member '${field.name}' (in an anonymous ${type.kind})`);
      seen.add(field.name);
    }
    members.push({ name: null, type, pos: specs.pos, ...memberAttributes(specs, specs.attrs) });
  }

  // The width after a bit-field's ':', checked against its type: `type`
  // for an unnamed one, else (the type is known once the declarator is
  // applied) a function of the type giving the width.
  bitWidth(type, declarator, pos) {
    const { value } = this.arithmetic.evaluate(parseConstant(this));
    const check = (t) => this.checkBitWidth(t, declarator === null ? null : declarator.name, value, pos);
    return type === null ? check : check(type);
  }

  // The width (a BigInt) of bit-field `name` (null: unnamed) of type `type`
  // as a Number, if that type may have it.
  checkBitWidth(type, name, value, pos) {
    const what = name === null ? 'an unnamed bit-field' : `bit-field '${name}'`;
    const base = type.kind === 'enum' ? type.base : type;
    if (base.kind !== 'int' && base.kind !== 'bool') this.raise(pos, `${what} has type '${type.name}', not an integer type`);
    const max = base.kind === 'bool' ? 1 : base.bits;
    if (value < 0n) this.raise(pos, `${what} has a negative width (${value})`);
    if (value > BigInt(max)) this.raise(pos, `${what} is ${value} bits wide, wider than '${type.name}' (${max})`);
    if (value === 0n && name !== null) this.raise(pos, `${what} has zero width`);
    return Number(value);
  }

  checkMember(kind, { name, type, pos }, last) {
    if (name === null) return;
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
    const known = this.enumTag(tag, pos);
    if (!hasBody) {
      if (known === undefined) this.raise(pos, `'enum ${tag}' is not declared`);
      return known;
    }
    const open = this.next();
    const members = new Map();
    const positions = [];
    let value = -1n;
    while (!this.accept('}')) {
      const token = this.next();
      if (token.type !== 'name') this.raise(token.pos, `expected an enumerator name, got ${describeToken(token)}`);
      this.attributes(); // deprecated, unavailable: nothing to apply
      value = this.accept('=') ? this.arithmetic.evaluate(parseConstant(this)).value : this.nextEnumerator(value, token.value, token.pos);
      this.addEnumerator(members, positions, token.value, value, token.pos);
      if (!this.accept(',')) {
        this.expect('}', "',' or '}' after an enumerator");
        break;
      }
    }
    return this.defineEnum(tag, known, members, positions, open.pos);
  }

  // The enum a tag names, if any (a struct or union of that tag is an error).
  enumTag(tag, pos) {
    const known = tag === null ? undefined : this.scope.lookupTag(tag);
    if (known !== undefined && known.kind !== 'enum') this.raise(pos, `'${tag}' is declared as '${known.name}', not as an enum`);
    return known;
  }

  // The value of an enumerator without one: the last value plus 1 in the
  // last one's type, which is int for every value int holds (past
  // unsigned int, addEnumerator refuses it).
  nextEnumerator(last, name, pos) {
    if (last === INT_MAX) this.raise(pos, `integer overflow in enumerator '${name}': ${INT_MAX} + 1 does not fit in 'int'`);
    return last + 1n;
  }

  // Adds one enumerator (a BigInt value) to `members`; it is also a constant.
  addEnumerator(members, positions, name, value, pos) {
    if (value < -(2n ** 31n) || value >= 2n ** 32n) {
      this.raise(pos, `enumerator '${name}' does not fit in int or unsigned int`);
    }
    if (members.has(name)) this.raise(pos, `duplicate enumerator '${name}'`);
    members.set(name, Number(value));
    positions.push(pos);
    const int = this.builtins.get('int');
    this.defineConstant(name, value, this.arithmetic.fits(value, int) ? int : this.builtins.get('unsigned int'), pos, true);
  }

  // The enum of `members`: `known` again if it was declared with the same
  // members, else a new one under `tag`. Its base is int, or unsigned int
  // when a member needs it.
  defineEnum(tag, known, members, positions, pos) {
    const values = [...members.values()];
    const fitsInt = values.every((v) => v >= -(2 ** 31) && v < 2 ** 31);
    const negative = values.findIndex((v) => v < 0);
    if (!fitsInt && negative !== -1) this.raise(positions[negative], 'enumerators do not fit in int or unsigned int together');
    const base = this.builtins.get(fitsInt ? 'int' : 'unsigned int');
    if (known !== undefined) {
      const same = known.members.size === members.size && [...members].every(([n, v]) => known.members.get(n) === v);
      if (!same) this.raise(pos, `redefinition of 'enum ${tag}' with different members`);
      return known;
    }
    const type = model.enumType(tag, members, base);
    if (tag !== null) this.scope.tags.set(tag, type);
    return type;
  }
}

module.exports = { RecordRules };

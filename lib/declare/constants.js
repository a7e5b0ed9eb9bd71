'use strict';
// Integer constant expressions, as in array lengths, enumerator values and
// #define bodies. They are parsed into a tree first and then evaluated with
// C's typing: each constant has the type C gives it (int, unsigned int,
// long, ...), operands meet through the usual arithmetic conversions, and
// every result wraps to its type's width. So `~0U` is 4294967295 and `-1`
// is -1, as a compiler sees them; `&&`, `||` and `?:` evaluate only the
// operand they pick.

const BINARY_LEVELS = [
  ['||'], ['&&'], ['|'], ['^'], ['&'], ['==', '!='], ['<', '>', '<=', '>='],
  ['<<', '>>'], ['+', '-'], ['*', '/', '%'],
];

// The parser of the expression grammar over a declaration parser's tokens
// (see grammar.js: peek, next, accept, expect, raise, startsType,
// typeName).
function parseConstant(p) {
  const condition = parseBinary(p, 0);
  const question = p.peek();
  if (!p.accept('?')) return condition;
  const yes = parseConstant(p);
  p.expect(':');
  const no = parseConstant(p);
  return { op: '?:', args: [condition, yes, no], pos: question.pos };
}

function parseBinary(p, level) {
  if (level === BINARY_LEVELS.length) return parseUnary(p);
  let left = parseBinary(p, level + 1);
  for (;;) {
    const token = p.peek();
    if (token.type !== 'punct' || !BINARY_LEVELS[level].includes(token.value)) return left;
    p.next();
    left = { op: token.value, args: [left, parseBinary(p, level + 1)], pos: token.pos };
  }
}

function parseUnary(p) {
  const token = p.peek();
  if (token.type === 'punct' && ['-', '+', '~', '!'].includes(token.value)) {
    p.next();
    return { op: `unary${token.value}`, args: [parseUnary(p)], pos: token.pos };
  }
  if (token.type === 'name' && ['sizeof', '_Alignof', 'alignof', '__alignof__'].includes(token.value)) {
    p.next();
    p.expect('(', `'(' and a type name after '${token.value}'`);
    const type = p.typeName();
    p.expect(')');
    const measure = token.value === 'sizeof' ? 'size' : 'align';
    if (type[measure] === undefined) p.raise(token.pos, `${token.value} of incomplete type '${type.name}'`);
    return { op: 'literal', value: BigInt(type[measure]), type: 'size_t', pos: token.pos };
  }
  if (token.type === 'punct' && token.value === '(' && p.startsType(p.peek(1))) {
    p.next();
    const type = p.typeName();
    p.expect(')');
    if (!['int', 'enum', 'bool'].includes(type.kind)) {
      p.raise(token.pos, `cast to '${type.name}' in a constant expression: only integer types are allowed`);
    }
    return { op: 'cast', type, args: [parseUnary(p)], pos: token.pos };
  }
  return parsePrimary(p);
}

function parsePrimary(p) {
  const token = p.next();
  switch (token.type) {
    case 'number': return { op: 'literal', value: token.value, literal: token, pos: token.pos };
    case 'char': return { op: 'char', value: token.value, pos: token.pos };
    case 'name': return { op: 'name', name: token.value, pos: token.pos };
    case 'punct':
      if (token.value === '(') {
        const inner = parseConstant(p);
        p.expect(')');
        return inner;
      }
      break;
    case 'string':
      p.raise(token.pos, 'expected an integer constant, got a string');
      break;
    default:
  }
  return p.raise(token.pos, token.type === 'eof'
    ? 'expected an integer constant expression' : `expected an integer constant, got '${token.value}'`);
}

// The arithmetic of one platform's integer types.
class Arithmetic {
  // `types` is the platform's builtin type map; `lookup(name)` gives a
  // named constant as { value, type } or undefined.
  constructor(types, platform, lookup, raise) {
    this.t = (name) => types.get(name);
    this.charSigned = platform.charSigned;
    this.longBits = platform.longBits;
    this.lookup = lookup;
    this.raise = raise;
    this.rank = new Map([
      ['int', 1], ['unsigned int', 1], ['long', 2], ['unsigned long', 2],
      ['long long', 3], ['unsigned long long', 3],
    ]);
  }

  fits(value, type) {
    return type.signed ? BigInt.asIntN(type.bits, value) === value : BigInt.asUintN(type.bits, value) === value;
  }

  wrap(value, type) {
    return type.signed ? BigInt.asIntN(type.bits, value) : BigInt.asUintN(type.bits, value);
  }

  // The type of an integer literal: the first of C's candidate types for
  // its base and suffix that holds the value.
  literalType(token, pos) {
    const names = token.unsigned ? ['unsigned int', 'unsigned long', 'unsigned long long'] : ['int', 'long', 'long long'];
    const candidates = [];
    for (const [i, name] of names.entries()) {
      if (i < token.longs) continue;
      candidates.push(name);
      if (!token.unsigned && !token.decimal) candidates.push(`unsigned ${name}`);
    }
    if (!token.unsigned && token.decimal) candidates.push('unsigned long long');
    const type = candidates.map(this.t).find((t) => this.fits(token.value, t));
    if (!type) this.raise(pos, 'integer constant is too large');
    return type;
  }

  promote(type) {
    if (type.kind === 'bool' || type.kind === 'enum') return this.promote(type.kind === 'enum' ? type.base : this.t('int'));
    return type.bits < 32 ? this.t('int') : type;
  }

  // The usual arithmetic conversions of two promoted integer types: the
  // higher rank wins, unsigned wins a tie of rank, and a wider signed type
  // takes in a narrower unsigned one.
  common(a, b) {
    if (a === b) return a;
    if (a.signed === b.signed) return this.rankOf(a) >= this.rankOf(b) ? a : b;
    const [u, s] = a.signed ? [b, a] : [a, b];
    if (this.rankOf(u) >= this.rankOf(s)) return u;
    if (s.bits > u.bits) return s;
    return this.t(s.bits === 64 ? (s.name === 'long' ? 'unsigned long' : 'unsigned long long') : 'unsigned int');
  }

  // The conversion rank: int 1, long 2, long long 3. The width-named
  // typedefs rank with the keyword type they stand for on the platform.
  rankOf(type) {
    const rank = this.rank.get(type.name);
    if (rank !== undefined) return rank;
    if (type.bits < 32) return 0;
    if (type.bits === 32) return 1;
    return this.longBits === 64 ? 2 : 3;
  }

  // Evaluates a tree from parseConstant to { value: BigInt, type }.
  evaluate(node) {
    const int = this.t('int');
    const make = (value, type) => ({ value: this.wrap(value, type), type });
    switch (node.op) {
      case 'literal':
        if (node.type === 'size_t') return { value: node.value, type: this.t('size_t') };
        return { value: node.value, type: this.literalType(node.literal, node.pos) };
      case 'char': {
        const char = this.charSigned ? BigInt.asIntN(8, node.value) : node.value;
        return { value: char, type: int };
      }
      case 'name': {
        const found = this.lookup(node.name);
        if (!found) this.raise(node.pos, `'${node.name}' is not a constant`);
        return found;
      }
      case 'cast': {
        const { value } = this.evaluate(node.args[0]);
        if (node.type.kind === 'bool') return { value: value === 0n ? 0n : 1n, type: int };
        return make(value, node.type.kind === 'enum' ? node.type.base : node.type);
      }
      case 'unary+': case 'unary-': case 'unary~': {
        const operand = this.evaluate(node.args[0]);
        const type = this.promote(operand.type);
        const v = operand.value;
        return make(node.op === 'unary+' ? v : node.op === 'unary-' ? -v : ~v, type);
      }
      case 'unary!':
        return { value: this.evaluate(node.args[0]).value === 0n ? 1n : 0n, type: int };
      case '&&': case '||': {
        const left = this.evaluate(node.args[0]).value !== 0n;
        if (node.op === '&&' ? !left : left) return { value: left ? 1n : 0n, type: int };
        return { value: this.evaluate(node.args[1]).value !== 0n ? 1n : 0n, type: int };
      }
      case '?:': {
        const picked = this.evaluate(node.args[0]).value !== 0n ? node.args[1] : node.args[2];
        const other = picked === node.args[1] ? node.args[2] : node.args[1];
        const value = this.evaluate(picked);
        const type = this.common(this.promote(value.type), this.promote(this.typeOf(other)));
        return make(value.value, type);
      }
      default:
        return this.binary(node);
    }
  }

  // The type an operand would have, without evaluating it (for ?:).
  typeOf(node) {
    try {
      return this.evaluate(node).type;
    } catch {
      return this.t('int');
    }
  }

  binary(node) {
    const left = this.evaluate(node.args[0]);
    const right = this.evaluate(node.args[1]);
    const int = this.t('int');
    const a = this.promote(left.type);
    const b = this.promote(right.type);
    if (node.op === '<<' || node.op === '>>') {
      if (right.value < 0n || right.value >= BigInt(a.bits)) this.raise(node.pos, 'shift count out of range');
      const value = node.op === '<<' ? left.value << right.value : this.wrap(left.value, a) >> right.value;
      return { value: this.wrap(value, a), type: a };
    }
    const type = this.common(a, b);
    const x = this.wrap(left.value, type);
    const y = this.wrap(right.value, type);
    const truth = (condition) => ({ value: condition ? 1n : 0n, type: int });
    switch (node.op) {
      case '+': return { value: this.wrap(x + y, type), type };
      case '-': return { value: this.wrap(x - y, type), type };
      case '*': return { value: this.wrap(x * y, type), type };
      case '/': case '%':
        if (y === 0n) this.raise(node.pos, 'division by zero in a constant expression');
        return { value: this.wrap(node.op === '/' ? x / y : x % y, type), type };
      case '&': return { value: this.wrap(x & y, type), type };
      case '|': return { value: this.wrap(x | y, type), type };
      case '^': return { value: this.wrap(x ^ y, type), type };
      case '==': return truth(x === y);
      case '!=': return truth(x !== y);
      case '<': return truth(x < y);
      case '>': return truth(x > y);
      case '<=': return truth(x <= y);
      case '>=': return truth(x >= y);
      default: throw new Error(`unknown operator ${node.op}`);
    }
  }
}

module.exports = { parseConstant, Arithmetic };

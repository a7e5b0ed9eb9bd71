'use strict';
// Constant expressions, as in array lengths, enumerator values and #define
// bodies. Integer ones are what array lengths and enumerators take; a
// #define body may also be floating (evaluate reads only integer ones,
// value both). They are parsed into a tree first and then evaluated with
// C's typing: each constant has the type C gives it (int, unsigned int,
// long, ...), operands meet through the usual arithmetic conversions, and
// unsigned results wrap to their type's width. So `~0U` is 4294967295 and
// `-1` is -1, as a compiler sees them; `&&`, `||` and `?:` evaluate only the
// operand they pick. A signed result that does not fit its type is an
// error, as a compiler reports it, rather than a wrapped value that would
// become a wrong array length or enumerator.
//
// Chains of binary operators and of `?:` are parsed and evaluated in loops,
// so `1 + 1 + ... + 1` of any length takes no stack; what does nest
// (parentheses, unary operators, casts, sizeof, the middle of `?:`) counts
// against the parser's nesting limit (p.enter, see grammar.js).

// Binary operators by precedence, loosest first.
const BINARY_LEVELS = [
  ['||'], ['&&'], ['|'], ['^'], ['&'], ['==', '!='], ['<', '>', '<=', '>='],
  ['<<', '>>'], ['+', '-'], ['*', '/', '%'],
];
const PRECEDENCE = new Map(BINARY_LEVELS.flatMap((ops, level) => ops.map((op) => [op, level])));
const TRUTH_OPERATORS = new Set(['&&', '||', '==', '!=', '<', '>', '<=', '>=']);

const INT_MAX = 2147483647n;

// The parser of the expression grammar over a declaration parser's tokens
// (see grammar.js: peek, next, accept, expect, raise, enter, leave,
// startsType, typeName). `a ? b : c ? d : e` is read arm by arm and built
// into its right-nested tree at the end.
function parseConstant(p) {
  const arms = [];
  let node = parseBinary(p);
  for (;;) {
    const question = p.peek();
    if (!p.accept('?')) break;
    p.enter(question.pos);
    const yes = parseConstant(p);
    p.leave();
    p.expect(':');
    arms.push({ condition: node, yes, pos: question.pos });
    node = parseBinary(p);
  }
  for (let i = arms.length - 1; i >= 0; i -= 1) {
    node = { op: '?:', args: [arms[i].condition, arms[i].yes, node], pos: arms[i].pos };
  }
  return node;
}

// Operands and binary operators, grouped by precedence with a stack of
// pending operators: an operator first applies every pending one that binds
// at least as tightly (all operators here group left to right).
function parseBinary(p) {
  const operands = [parseUnary(p)];
  const pending = [];
  const apply = () => {
    const operator = pending.pop();
    const right = operands.pop();
    const left = operands.pop();
    operands.push({ op: operator.value, args: [left, right], pos: operator.pos });
  };
  for (;;) {
    const token = p.peek();
    const level = token.type === 'punct' ? PRECEDENCE.get(token.value) : undefined;
    if (level === undefined) break;
    while (pending.length && PRECEDENCE.get(pending.at(-1).value) >= level) apply();
    pending.push(p.next());
    operands.push(parseUnary(p));
  }
  while (pending.length) apply();
  return operands[0];
}

function parseUnary(p) {
  const token = p.peek();
  if (token.type === 'punct' && ['-', '+', '~', '!'].includes(token.value)) {
    p.next();
    p.enter(token.pos);
    const node = { op: `unary${token.value}`, args: [parseUnary(p)], pos: token.pos };
    p.leave();
    return node;
  }
  if (token.type === 'name' && ['sizeof', '_Alignof', 'alignof', '__alignof__'].includes(token.value)) {
    p.next();
    p.expect('(', `'(' and a type name after '${token.value}'`);
    p.enter(token.pos);
    const type = p.typeName();
    p.leave();
    p.expect(')');
    const measure = token.value === 'sizeof' ? 'size' : 'align';
    if (type[measure] === undefined) p.raise(token.pos, `${token.value} of incomplete type '${type.name}'`);
    return { op: 'literal', value: BigInt(type[measure]), type: 'size_t', pos: token.pos };
  }
  if (token.type === 'punct' && token.value === '(' && p.startsType(p.peek(1))) {
    p.next();
    p.enter(token.pos);
    const type = p.typeName();
    p.expect(')');
    if (!['int', 'enum', 'bool', 'float'].includes(type.kind)) {
      p.raise(token.pos, `cast to '${type.name}' in a constant expression: only arithmetic types are allowed`);
    }
    const node = { op: 'cast', type, args: [parseUnary(p)], pos: token.pos };
    p.leave();
    return node;
  }
  return parsePrimary(p);
}

function parsePrimary(p) {
  const token = p.next();
  switch (token.type) {
    case 'number': return { op: 'literal', value: token.value, literal: token, pos: token.pos };
    case 'float': return { op: 'float', literal: token, pos: token.pos };
    case 'char': return { op: 'char', value: token.value, pos: token.pos };
    case 'name': return { op: 'name', name: token.value, pos: token.pos };
    case 'punct':
      if (token.value === '(') {
        p.enter(token.pos);
        const inner = parseConstant(p);
        p.leave();
        p.expect(')');
        return inner;
      }
      break;
    case 'float':
      p.raise(token.pos, 'floating constants are not supported');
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
    this.int = types.get('int');
    this.rank = new Map([
      ['int', 1], ['unsigned int', 1], ['long', 2], ['unsigned long', 2],
      ['long long', 3], ['unsigned long long', 3],
    ]);
  }

  fits(value, type) {
    if (type.kind === 'float') return true;
    return type.signed ? BigInt.asIntN(type.bits, value) === value : BigInt.asUintN(type.bits, value) === value;
  }

  wrap(value, type) {
    if (type.kind === 'float') return type.bits === 32 ? Math.fround(value) : value;
    return type.signed ? BigInt.asIntN(type.bits, value) : BigInt.asUintN(type.bits, value);
  }

  // The type of an integer literal: the first of C's candidate types for
  // its base and suffix that holds the value.
  literalType(token, pos) {
    // Most literals are small: an int, whatever their base.
    if (!token.unsigned && token.longs === 0 && token.value <= INT_MAX) return this.int;
    const names = token.unsigned ? ['unsigned int', 'unsigned long', 'unsigned long long'] : ['int', 'long', 'long long'];
    const candidates = [];
    for (const [i, name] of names.entries()) {
      if (i < token.longs) continue;
      candidates.push(name);
      if (!token.unsigned && !token.decimal) candidates.push(`unsigned ${name}`);
    }
    if (!token.unsigned && token.decimal) candidates.push('unsigned long long');
    const type = candidates.map(this.t).find((t) => this.fits(token.value, t));
    if (!type) this.raise(pos, 'integer constant is too large', true);
    return type;
  }

  promote(type) {
    if (type.kind === 'float') return type;
    if (type.kind === 'bool' || type.kind === 'enum') return this.promote(type.kind === 'enum' ? type.base : this.t('int'));
    return type.bits < 32 ? this.t('int') : type;
  }

  // The usual arithmetic conversions of two promoted integer types: the
  // higher rank wins, unsigned wins a tie of rank, and a wider signed type
  // takes in a narrower unsigned one.
  common(a, b) {
    if (a === b) return a;
    if (a.kind === 'float' || b.kind === 'float') {
      if (a.kind !== 'float') return b;
      return b.kind !== 'float' || a.bits >= b.bits ? a : b;
    }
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

  // A value of `type` that C computed exactly as `exact`: unsigned types
  // wrap, a signed one that cannot hold it is an overflow, which C
  // requires a compiler to report in a constant expression.
  checked(exact, type, node, text) {
    if (type.signed && !this.fits(exact, type)) {
      this.raise(node.pos, `integer overflow in a constant expression: ${text} is ${exact}, which does not fit in '${type.name}'`, true);
    }
    return { value: this.wrap(exact, type), type };
  }

  // Evaluates an integer constant expression, a tree from parseConstant, to
  // { value: BigInt, type }.
  evaluate(node) {
    const result = this.value(node);
    if (result.type.kind === 'float') this.raise(node.pos, 'expected an integer constant expression, got a floating one');
    return result;
  }

  // Evaluates a tree from parseConstant to { value, type }: a BigInt of an
  // integer type, or a Number of a floating one. Trees
  // nest only as deep as the parser's limit allows but for chains of
  // binary operators (down their left operands) and of `?:` (down their
  // last operands), which are walked in loops.
  value(node) {
    const int = this.t('int');
    switch (node.op) {
      case 'float': return this.floating(node.literal, node.pos);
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
        if (found.type.kind === 'string') this.raise(node.pos, `'${node.name}' is a string`);
        return found;
      }
      case 'cast': {
        // A conversion, not an overflow: out-of-range values wrap, as the
        // compilers of our targets define it.
        const { value } = this.value(node.args[0]);
        const type = this.castType(node.type);
        if (node.type.kind === 'bool') return { value: BigInt(isTrue(value)), type };
        if (type.kind === 'float') return { value: this.wrap(Number(value), type), type };
        if (typeof value !== 'number') return { value: this.wrap(value, type), type };
        if (!Number.isFinite(value)) this.raise(node.pos, `${value} does not convert to '${type.name}'`, true);
        return { value: this.wrap(BigInt(Math.trunc(value)), type), type };
      }
      case 'unary+': case 'unary~': {
        const operand = this.value(node.args[0]);
        const type = this.promote(operand.type);
        if (type.kind === 'float') {
          if (node.op === 'unary~') this.raise(node.pos, "'~' of a floating value");
          return operand;
        }
        return { value: this.wrap(node.op === 'unary+' ? operand.value : ~operand.value, type), type };
      }
      case 'unary-': {
        const operand = this.value(node.args[0]);
        if (operand.type.kind === 'float') return { value: -operand.value, type: operand.type };
        return this.checked(-operand.value, this.promote(operand.type), node, `-(${operand.value})`);
      }
      case 'unary!':
        return { value: isTrue(this.value(node.args[0]).value) ? 0n : 1n, type: int };
      case '?:':
        return this.conditional(node);
      default: {
        const { spine, first } = leftSpine(node);
        let left = this.value(first);
        for (let i = spine.length - 1; i >= 0; i -= 1) left = this.binary(spine[i], left);
        return left;
      }
    }
  }

  // A floating constant: a double, or a float with an f suffix (a long
  // double one is read as a double). One out of a double's range, or of a
  // decimal floating type, is no value here.
  floating(literal, pos) {
    if (/^[dD][fFdDlL]$/.test(literal.suffix)) this.raise(pos, 'decimal floating constants are not supported');
    if (!/^(?:[fF](?:16|32|64|128)x?|[fF]|[lL]|)$/.test(literal.suffix)) {
      this.raise(pos, `floating constants with the suffix '${literal.suffix}' are not supported`);
    }
    if (!Number.isFinite(literal.value) || (literal.value === 0 && literal.nonzero)) {
      this.raise(pos, 'floating constant out of the range of a double');
    }
    const type = this.t(/^[fF]$/.test(literal.suffix) ? 'float' : 'double');
    return { value: this.wrap(literal.value, type), type };
  }

  // A binary operator with a floating operand: arithmetic and comparisons
  // in the wider floating type, as C converts them.
  floatingBinary(node, left, right) {
    const type = this.common(this.promote(left.type), this.promote(right.type));
    const x = Number(left.value);
    const y = Number(right.value);
    const truth = (condition) => ({ value: condition ? 1n : 0n, type: this.t('int') });
    switch (node.op) {
      case '+': return { value: this.wrap(x + y, type), type };
      case '-': return { value: this.wrap(x - y, type), type };
      case '*': return { value: this.wrap(x * y, type), type };
      case '/': return { value: this.wrap(x / y, type), type };
      case '==': return truth(x === y);
      case '!=': return truth(x !== y);
      case '<': return truth(x < y);
      case '>': return truth(x > y);
      case '<=': return truth(x <= y);
      case '>=': return truth(x >= y);
      default: return this.raise(node.pos, `'${node.op}' of a floating value`);
    }
  }

  castType(type) {
    if (type.kind === 'bool') return this.t('int');
    return type.kind === 'enum' ? type.base : type;
  }

  // A chain `c0 ? y0 : c1 ? y1 : ... : last`: the conditions are evaluated
  // in order up to the first that holds, and only the arm it picks. Each
  // `?:` has the common type of its two arms, so the value is converted
  // through the types of the `?:` nodes from the picked one out.
  conditional(node) {
    const { arms, last } = conditionalArms(node);
    const picked = arms.findIndex((arm) => isTrue(this.value(arm.args[0]).value));
    let { value } = this.value(picked === -1 ? last : arms[picked].args[1]);
    const types = this.armTypes(arms, last);
    for (let i = picked === -1 ? arms.length - 1 : picked; i >= 0; i -= 1) value = this.wrap(value, types[i]);
    return { value, type: types[0] };
  }

  // The types of the `?:` nodes of a chain, the innermost last.
  armTypes(arms, last) {
    const types = [];
    let type = this.promote(this.typeOf(last));
    for (let i = arms.length - 1; i >= 0; i -= 1) {
      type = this.common(this.promote(this.typeOf(arms[i].args[1])), type);
      types[i] = type;
    }
    return types;
  }

  // The type of an expression, without evaluating it (for the arm of `?:`
  // that is not evaluated); a name that is no constant is still an error.
  typeOf(node) {
    switch (node.op) {
      case 'literal': case 'char': case 'name': case 'float': return this.value(node).type;
      case 'cast': return this.castType(node.type);
      case 'unary+': case 'unary-': case 'unary~': return this.promote(this.typeOf(node.args[0]));
      case 'unary!': return this.t('int');
      case '?:': {
        const { arms, last } = conditionalArms(node);
        return this.armTypes(arms, last)[0];
      }
      default: {
        const { spine, first } = leftSpine(node);
        let type = this.typeOf(first);
        for (let i = spine.length - 1; i >= 0; i -= 1) type = this.binaryType(spine[i], type);
        return type;
      }
    }
  }

  // The type of a binary operator's result, given its left operand's type.
  binaryType(node, left) {
    if (TRUTH_OPERATORS.has(node.op)) return this.t('int');
    if (node.op === '<<' || node.op === '>>') return this.promote(left);
    return this.common(this.promote(left), this.promote(this.typeOf(node.args[1])));
  }

  // Applies a binary operator to its evaluated left operand.
  binary(node, left) {
    const int = this.t('int');
    const truth = (condition) => ({ value: condition ? 1n : 0n, type: int });
    if (node.op === '&&' || node.op === '||') {
      const holds = isTrue(left.value);
      if (node.op === '&&' ? !holds : holds) return truth(holds);
      return truth(isTrue(this.value(node.args[1]).value));
    }
    const right = this.value(node.args[1]);
    if (left.type.kind === 'float' || right.type.kind === 'float') return this.floatingBinary(node, left, right);
    const a = this.promote(left.type);
    if (node.op === '<<' || node.op === '>>') {
      if (right.value < 0n || right.value >= BigInt(a.bits)) this.raise(node.pos, 'shift count out of range', true);
      const x = this.wrap(left.value, a);
      if (node.op === '>>') return { value: x >> right.value, type: a };
      // C leaves a signed left shift undefined once the result does not
      // fit; like GCC by default (and C++), a shift into the sign bit is
      // taken as the value it leaves there, since headers write flags as
      // `1 << 31`. Bits shifted out past it are an overflow.
      const exact = x << right.value;
      const bits = BigInt(a.bits);
      if (a.signed && (exact >= 1n << bits || exact < -(1n << (bits - 1n)))) {
        this.raise(node.pos, `integer overflow in a constant expression: ${x} << ${right.value} is ${exact}, which does not fit in '${a.name}'`, true);
      }
      return { value: this.wrap(exact, a), type: a };
    }
    const type = this.common(a, this.promote(right.type));
    const x = this.wrap(left.value, type);
    const y = this.wrap(right.value, type);
    const text = `${x} ${node.op} ${y}`;
    switch (node.op) {
      case '+': return this.checked(x + y, type, node, text);
      case '-': return this.checked(x - y, type, node, text);
      case '*': return this.checked(x * y, type, node, text);
      case '/': case '%': {
        if (y === 0n) this.raise(node.pos, 'division by zero in a constant expression', true);
        // The one signed quotient that overflows is the most negative value
        // over -1; C leaves the remainder of that division undefined too.
        const quotient = this.checked(x / y, type, node, node.op === '/' ? text : `the quotient of ${text}`);
        return node.op === '/' ? quotient : { value: this.wrap(x % y, type), type };
      }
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

// Whether a value (a BigInt, or a Number of a floating type) is nonzero.
function isTrue(value) {
  return typeof value === 'number' ? value !== 0 : value !== 0n;
}

// The binary operators down the left operands of `node`, outermost first,
// and the operand under the last of them.
function leftSpine(node) {
  const spine = [];
  let first = node;
  while (PRECEDENCE.has(first.op)) {
    spine.push(first);
    first = first.args[0];
  }
  return { spine, first };
}

// The `?:` nodes down the last operands of `node`, outermost first, and the
// operand under the last of them.
function conditionalArms(node) {
  const arms = [];
  let last = node;
  while (last.op === '?:') {
    arms.push(last);
    last = last.args[2];
  }
  return { arms, last };
}

module.exports = { parseConstant, Arithmetic };

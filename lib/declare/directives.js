'use strict';
// The parser's rules for preprocessor lines: `#define NAME <integer
// constant expression>` and `#pragma pack` (mixed into Parser in
// grammar.js; `this` is the parser). Every other directive is refused.
const { describeToken } = require('./tokens');
const { parseConstant } = require('./constants');

const IGNORED_GCC_PRAGMAS = new Set(['diagnostic', 'system_header', 'visibility', 'push_options', 'pop_options',
  'optimize', 'warning', 'poison', 'dependency']);

class DirectiveRules {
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
    if (name.type !== 'name') this.raise(name.pos, `expected a name after #define, got ${describeToken(name)}`);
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
  // `#pragma once` and the GCC pragmas of warnings, optimisation and
  // symbol visibility that headers keep in preprocessed output (ignored:
  // they change neither layout nor calls).
  pragma(token, sub) {
    const what = sub.next();
    if (this.is(what, 'once') && sub.peek().type === 'eof') return;
    if (this.is(what, 'GCC') && IGNORED_GCC_PRAGMAS.has(sub.peek().value)) return;
    if (!this.is(what, 'pack')) {
      this.raise(what.pos, `#pragma ${what.value ?? ''} is not supported: only #pragma pack is`.replace('  ', ' '));
    }
    sub.expect('(');
    // A limit may be a macro defined before, as compilers expand it there
    // (mingw-w64's `#pragma pack(push, _CRT_PACKING)`, with -dD output).
    const limit = () => {
      const t = sub.next();
      const named = t.type === 'name' ? this.scope.lookupConstantValue(t.value) : undefined;
      const n = t.type === 'number' ? Number(t.value) : named !== undefined ? Number(named.value) : NaN;
      if (![1, 2, 4, 8, 16].includes(n)) this.raise(t.pos, `#pragma pack takes 1, 2, 4, 8 or 16, got ${describeToken(t)}`);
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
    if (sub.peek().type !== 'eof') this.raise(sub.peek().pos, `unexpected ${describeToken(sub.peek())} after #pragma pack(...)`);
  }
}

module.exports = { DirectiveRules };

'use strict';
// The parser's rules for preprocessor lines as `cc -E -dD` writes them
// (mixed into Parser in grammar.js; `this` is the parser):
//   #define NAME body   an object-like macro whose body is an integer,
//                       floating or string constant expression becomes a
//                       constant; one whose body names a declared function
//                       or variable, an alias of it; every other macro
//                       (function-like, empty, keywords, attributes, casts
//                       to pointers) is passed over and listed in
//                       scope.skipped;
//   #undef NAME         forgets one;
//   # 12 "file.h" 1 3   (and #line) line markers: errors and skipped
//                       entries name the original file and line;
//   #pragma pack        packs records; #pragma once is ignored and other
//                       pragmas are passed over and listed.
// Every other directive (#include, #if, ...) is refused. A body is
// evaluated where it stands when it can be; one that names what is not
// declared yet (a macro defined later, a function declared after it, as gmp
// writes `#define mpz_init __gmpz_init` before the prototype) waits in
// `macros` until a constant expression names it or the parse ends.
const { describeToken, fatalErrors, countBelow, reasonOf } = require('./tokens');
const { parseConstant } = require('./constants');

// The type of string constants, for constant expressions that name one.
const STRING_TYPE = Object.freeze({ kind: 'string', name: 'string' });

class DirectiveRules {
  // Runs `work(this)` over `tokens` (one preprocessor line's, ending with
  // an 'eof' token) in place of the parser's own, which it then restores,
  // with the nesting depth. The parser itself, not an object made from it,
  // so that it never becomes a prototype, which V8 would deoptimize it for.
  over(tokens, work) {
    const { tokens: saved, index, base, tokenizer, depth, directives, directiveAt } = this;
    this.tokens = tokens;
    this.index = 0;
    this.base = 0;
    this.tokenizer = null;
    this.directives = [];
    this.directiveAt = 0;
    try {
      return work(this);
    } finally {
      this.tokens = saved;
      this.index = index;
      this.base = base;
      this.tokenizer = tokenizer;
      this.depth = depth;
      this.directives = directives;
      this.directiveAt = directiveAt;
    }
  }

  directive(token) {
    return this.over(token.tokens, (sub) => this.directiveLine(token, sub));
  }

  directiveLine(token, sub) {
    if (token.error !== undefined) this.raise(token.error.pos, token.error.message);
    switch (token.value) {
      case 'define': return this.define(token, sub);
      case 'undef': return this.undef(token, sub);
      case 'line': return this.lineMarker(token, sub);
      case 'pragma': return this.pragma(token, sub);
      case 'include':
        return this.raise(token.pos, '#include is not supported: declare the types and functions you use');
      default:
        return this.raise(token.pos, `#${token.value} is not supported: only #define, #undef, line markers and #pragma are`);
    }
  }

  // `#define NAME body`: a constant now if the body is one, else kept in
  // `macros` for later (see the top of this file).
  define(token, sub) {
    const name = sub.next();
    if (name.type !== 'name') this.raise(name.pos, `expected a name after #define, got ${describeToken(name)}`);
    // (Not peek, which would raise for a body that is no token: such a
    // macro is no constant, which macroValue tells.)
    const after = sub.tokenAt(sub.index);
    const functionLike = this.is(after, '(') && after.pos === name.pos + name.value.length;
    const macro = functionLike || after.type === 'eof' ? null
      : { name: name.value, pos: name.pos, tokens: sub.tokens.slice(sub.index), resolving: false };
    if (this.definedAgain(name.value, name.pos, macro)) return;
    if (functionLike) {
      this.passOver('macro', name.value, name.pos, 'a function-like macro');
      return;
    }
    if (macro === null) {
      this.passOver('macro', name.value, name.pos, 'an empty macro');
      return;
    }
    const result = this.macroValue(macro);
    if (result.reason === undefined) this.defineConstant(name.value, result.value, result.type, name.pos);
    else this.macros.set(name.value, macro);
  }

  // A #define of a name that is defined already (and not #undef'd since):
  // a constant, an alias, or a macro of this text still waiting (see the
  // top of this file). C allows it only with the same body; here a body
  // spelt the same, or a constant of the same value where the #define
  // stands, is the same, and anything else is a SyntaxError, whatever
  // kinds the two bodies are. `macro`: the new body, null for a
  // function-like or empty one. True when the name is defined as the
  // body says already, and nothing changes.
  definedAgain(name, pos, macro) {
    const waiting = this.macros.get(name);
    if (waiting !== undefined) {
      if (macro !== null && sameSpelling(waiting.tokens, macro.tokens)) return true;
      // The earlier body a constant now, it is compared as one below.
      if (this.constantValue(name) === undefined) this.raise(pos, `'${name}' is already defined as ${spell(waiting.tokens)}`);
    }
    const alias = this.scope.lookupAlias(name);
    if (alias !== undefined) {
      const [first, second] = macro?.tokens ?? [];
      if (first?.type === 'name' && first.value === alias && second.type === 'eof') return true;
      this.raise(pos, `'${name}' is already defined as ${alias}`);
    }
    const known = this.scope.lookupConstant(name) === undefined ? undefined : this.scope.lookupConstantValue(name);
    // A body of the same value passes defineConstant; one that is no
    // constant here cannot be the same.
    if (known !== undefined && (macro === null || this.macroValue(macro).reason !== undefined)) {
      this.raise(pos, `'${name}' is already defined as ${known.value}`);
    }
    return false;
  }

  // `#undef NAME`.
  undef(token, sub) {
    const name = sub.next();
    if (name.type !== 'name') this.raise(name.pos, `expected a name after #undef, got ${describeToken(name)}`);
    if (sub.peek().type !== 'eof') this.raise(sub.peek().pos, `unexpected ${describeToken(sub.peek())} after #undef ${name.value}`);
    this.forget(name.value);
  }

  forget(name) {
    this.macros.delete(name);
    this.scope.undefine(name);
  }

  // `# 12 "file.h" flags` and `#line 12 "file.h"`: the next line is line
  // 12 of file.h.
  lineMarker(token, sub) {
    const number = sub.next();
    if (number.type !== 'number') this.raise(number.pos, `expected a line number after #line, got ${describeToken(number)}`);
    const file = sub.peek().type === 'string' ? sub.next().text : this.markers.at(-1)?.file ?? '<input>';
    while (sub.peek().type === 'number') sub.next();
    if (sub.peek().type !== 'eof') this.raise(sub.peek().pos, `unexpected ${describeToken(sub.peek())} in a line marker`);
    const sourceLine = countBelow(this.newlines(), token.pos) + 1;
    this.markers.push({ pos: token.pos, line: Number(number.value), file, sourceLine });
  }

  // The value of a macro's body: { value, type } (a BigInt, Number or
  // string), or { reason } when it is no constant expression.
  macroValue(macro) {
    const { tokens } = macro;
    const strings = [];
    for (const token of tokens) {
      if (token.type === 'eof') return { value: strings.join(''), type: STRING_TYPE };
      const named = token.type === 'name' ? this.constantValue(token.value) : undefined;
      if (token.type === 'string') strings.push(token.text);
      else if (named?.type === STRING_TYPE) strings.push(named.value);
      else break;
    }
    try {
      const node = this.over(tokens, (sub) => {
        const tree = parseConstant(sub);
        if (sub.peek().type !== 'eof') sub.raise(sub.peek().pos, `not a constant expression (${describeToken(sub.peek())} ends none)`);
        return tree;
      });
      return this.arithmetic.value(node);
    } catch (error) {
      if (!(error instanceof SyntaxError) || fatalErrors.has(error)) throw error;
      return { reason: reasonOf(error) };
    }
  }

  // A named constant for a constant expression: a declared one, or a macro
  // waiting in `macros` that evaluates now. Undefined if neither.
  constantValue(name) {
    const known = this.scope.lookupConstantValue(name);
    if (known !== undefined) return known;
    const macro = this.macros.get(name);
    if (macro === undefined || macro.resolving) return undefined;
    macro.resolving = true;
    let result;
    try {
      result = this.macroValue(macro);
    } finally {
      macro.resolving = false;
    }
    if (result.reason !== undefined) return undefined;
    this.macros.delete(name);
    this.defineConstant(name, result.value, result.type, macro.pos);
    return result;
  }

  // At the end of a parse: each macro still waiting is a constant, an
  // alias of a function or variable, or passed over with its reason. In
  // the tolerant mode one whose body is an error wherever it stands (a
  // division by zero) is passed over too.
  settleMacros() {
    for (const macro of [...this.macros.values()]) {
      if (!this.macros.has(macro.name)) continue;
      try {
        if (this.constantValue(macro.name) !== undefined) continue;
      } catch (error) {
        if (!this.skipping || !(error instanceof SyntaxError)) throw error;
        this.macros.delete(macro.name);
        this.passOver('macro', macro.name, macro.pos, reasonOf(error));
        continue;
      }
      this.macros.delete(macro.name);
      const [first, second] = macro.tokens;
      const target = first.type === 'name' && second.type === 'eof' ? first.value : null;
      const declared = target !== null
        && (this.scope.lookupFunction(target) !== undefined || this.scope.lookupVariable(target) !== undefined);
      if (declared) this.scope.aliases.set(macro.name, target);
      else this.passOver('macro', macro.name, macro.pos, this.macroValue(macro).reason);
    }
    this.scope.skipped.sort((a, b) => a.line - b.line || a.column - b.column);
  }

  // `#pragma pack(n)`, `pack()`, `pack(push[, n])`, `pack(pop)`, and
  // `#pragma once`; other pragmas (the GCC ones of warnings, optimisation
  // and symbol visibility that headers keep in preprocessed output) are
  // passed over and listed.
  pragma(token, sub) {
    const what = sub.next();
    if (this.is(what, 'once') && sub.peek().type === 'eof') return;
    if (!this.is(what, 'pack')) {
      // Pragmas other than pack (GCC diagnostic, visibility, system_header)
      // change neither layout nor calls.
      this.passOver('pragma', what.type === 'name' ? what.value : null, token.pos,
        `#pragma ${what.value ?? ''} is not read`.replace('  ', ' '));
      return;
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

// Whether two macro bodies (token lists ending with 'eof') are the same
// tokens. Numbers compare by value and suffix, characters by value, so
// `0x10` and `16` are one spelling here, as value-equal constants are.
function sameSpelling(a, b) {
  return a.length === b.length && a.every((token, i) => token.type === b[i].type && tokenKey(token) === tokenKey(b[i]));
}

function tokenKey(token) {
  if (token.type === 'number') return `${token.value}${token.unsigned ? 'u' : ''}${'l'.repeat(token.longs)}`;
  if (token.type === 'float') return `${token.value}${token.suffix}`;
  return String(token.value);
}

// A macro body as a message shows it.
function spell(tokens) {
  return tokens.filter((t) => t.type !== 'eof').map((t) => (t.type === 'char' || t.type === 'number' || t.type === 'float' ? tokenKey(t) : t.value)).join(' ');
}

module.exports = { DirectiveRules };

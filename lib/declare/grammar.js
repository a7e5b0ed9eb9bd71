'use strict';
// The grammar of the C subset the front end reads: function prototypes
// (with asm labels, and inline bodies passed over), struct/union/enum
// definitions, typedefs, _Static_assert, `#define NAME <integer>` and
// `#pragma pack` (the last two in directives.js, record bodies in
// records.js, attributes in attributes.js). It builds type objects
// (lib/types/model.js) straight from the tokens and records every
// declaration in a Scope. Anything outside the subset stops with a
// SyntaxError that says what and where.
const model = require('../types/model');
const { Tokenizer, syntaxError, describeToken, newlines, reasonOf } = require('./tokens');
const { RecordRules } = require('./records');
const { DirectiveRules } = require('./directives');
const { AttributeRules, mergeAttributes } = require('./attributes');
const { parseConstant, Arithmetic } = require('./constants');
const { MAX_SIZE } = require('../types/layout');

// How deep declarations may nest: parentheses in a declarator or a
// constant expression, parameter lists, struct and union bodies, unary
// operators, casts and sizeof; and how many levels of pointers, arrays and
// functions one type may have. The parser recurses once per level, and so
// do spelling a type's name and comparing types, so without a limit a
// hostile input would run V8's stack out, a RangeError with no position. C
// asks compilers to take at least 63 levels of most of these, clang stops
// at 256 brackets by default, and real headers use a handful. 256 levels
// of the deepest kind (struct bodies inside sizeof inside array lengths)
// take about 200 KiB, a fifth of Node's default stack.
const MAX_NESTING = 256;
const TOO_DEEP = `declarations nest more than ${MAX_NESTING} levels deep`;
const TOO_DERIVED = `a type has more than ${MAX_NESTING} levels of pointers, arrays and functions`;

const QUALIFIERS = new Set(['const', 'volatile', 'restrict', '__restrict', '__restrict__', '__const', '__volatile__']);
const TYPE_WORDS = new Set(['void', 'char', 'short', 'int', 'long', 'float', 'double', 'signed', 'unsigned', '_Bool', 'bool', '__signed__',
  '__int128', '_Complex', '__complex__', '_Float16', '_Float32', '_Float64', '_Float128', '_Float32x', '_Float64x']);
// The interchange and extended floating types of TS 18661-3, each a word.
const FLOAT_N = new Set(['_Float16', '_Float32', '_Float64', '_Float128', '_Float32x', '_Float64x']);
const RECORD_WORDS = new Set(['struct', 'union', 'enum']);
const IGNORED_WORDS = new Set(['extern', '__extension__']);
// GCC's marker that silences pedantic warnings: headers put it before
// members and parameters too, and it means nothing to a caller.
const ANYWHERE_WORDS = new Set(['__extension__']);
// Function specifiers that say nothing about how to call the function.
const FUNCTION_SPECIFIERS = new Set(['_Noreturn', '__noreturn__']);
// Calling-convention keywords of Windows headers: x64 Windows has a single
// convention, which every other target's default is too for our purposes.
const CONVENTIONS = new Set(['__cdecl', '__stdcall', '__fastcall', '__vectorcall', '_cdecl', '_stdcall']);

// Words a header may hold that are outside the subset, with what to say.
const REFUSED_WORDS = new Map([
  ['_Atomic', '_Atomic is not supported'],
  ['register', "'register' is allowed only on parameters"],
  ['auto', "'auto' is not supported"],
  ['_Thread_local', "'_Thread_local' is not supported"],
  ['thread_local', "'thread_local' is not supported"],
]);

// Function specifiers of inline functions, whose bodies are passed over.
const INLINE_WORDS = new Set(['inline', '__inline', '__inline__']);
const ALIGNAS_WORDS = new Set(['_Alignas', 'alignas']);
const TYPEOF_WORDS = new Set(['typeof', '__typeof__', '__typeof', 'typeof_unqual', '__typeof_unqual__']);
const STATIC_ASSERT_WORDS = new Set(['_Static_assert', 'static_assert']);
const ASM_WORDS = new Set(['__asm__', '__asm', 'asm']);
// Other words that cannot name a declaration.
const OTHER_KEYWORDS = new Set(['typedef', 'static', '__attribute__', '__attribute', '__declspec',
  ...INLINE_WORDS, ...ALIGNAS_WORDS, ...TYPEOF_WORDS, ...STATIC_ASSERT_WORDS, ...ASM_WORDS]);

// Every word of the sets above: what no declaration can name, and what
// specifiers read as something else than a typedef name.
const KEYWORDS = new Set([...TYPE_WORDS, ...RECORD_WORDS, ...QUALIFIERS, ...REFUSED_WORDS.keys(), ...IGNORED_WORDS,
  ...FUNCTION_SPECIFIERS, ...CONVENTIONS, ...OTHER_KEYWORDS]);

// Keyword spellings of the arithmetic types, by the words they are made of
// (sorted), to the name of the builtin type.
function arithmeticName(words, raise, pos) {
  const count = (w) => words.filter((x) => x === w).length;
  const complex = count('_Complex') + count('__complex__');
  if (complex) return complexName(words.filter((w) => w !== '_Complex' && w !== '__complex__'), complex, raise, pos);
  const floatN = words.find((w) => FLOAT_N.has(w));
  if (floatN !== undefined) {
    if (words.length > 1) raise(pos, `'${words.join(' ')}' is not a type`);
    return floatN;
  }
  if (count('__int128')) {
    if (words.some((w) => !['__int128', 'signed', '__signed__', 'unsigned'].includes(w)) || words.length > 2) {
      raise(pos, `'${words.join(' ')}' is not a type`);
    }
    if (count('unsigned') && (count('signed') || count('__signed__'))) raise(pos, "both 'signed' and 'unsigned' in one type");
    return count('unsigned') ? 'unsigned __int128' : '__int128';
  }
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
  if (longs === 1 && rest.length === 1 && rest[0] === 'double' && !signedness && !unsigned) return 'long double';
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

// `_Complex` with the words of its real type: float, double or long double.
function complexName(words, count, raise, pos) {
  const real = words.join(' ');
  if (count > 1) raise(pos, "duplicate '_Complex'");
  const name = ({ float: 'float', double: 'double', 'long double': 'long double', 'double long': 'long double' })[real];
  if (name === undefined) raise(pos, `'_Complex ${real}' is not supported: complex types are float, double or long double`);
  return `_Complex ${name}`;
}

// arithmeticName of the spellings met so far (a header repeats a few
// thousand times), by the words in their order.
const arithmeticNames = new Map();
function knownArithmeticName(words, raise, pos) {
  const key = words.join(' ');
  let name = arithmeticNames.get(key);
  if (name === undefined) {
    name = arithmeticName(words, raise, pos);
    arithmeticNames.set(key, name);
  }
  return name;
}

class Parser {
  // Parses `source` into `scope` (a Scope of lib/declare/index.js).
  // Thread: JavaScript only; one parser per parse call.
  constructor(source, scope) {
    this.source = source;
    this.scope = scope;
    this.platform = scope.platform;
    this.builtins = model.builtinTypes(scope.platform);
    // Preprocessor lines may stand anywhere, also inside a declaration (a
    // `#define` after each enumerator, as glibc's headers have them in
    // `cc -E -dD` output): they are kept apart, each with the index of the
    // token it precedes, and run as the parse passes there (runDirectives).
    // Tokens are read as the parse needs them (fill); `tokens` holds those
    // of the declaration under way and what was peeked at after it, and
    // `base` is the index of tokens[0] in the whole stream (what directives
    // count in), as each declaration done drops its tokens (dropPassed).
    this.tokenizer = new Tokenizer(source);
    this.tokens = [];
    this.base = 0;
    this.directives = [];
    this.directiveAt = 0; // the first directive not run yet
    this.skipping = false; // the tolerant mode (parseDeclarations)
    this.index = 0;
    this.packStack = [];
    this.pack = null; // the #pragma pack limit in force, or null
    this.records = new Set(); // records made or completed here, frozen when the parse ends
    this.depth = 0; // levels of nesting entered (see MAX_NESTING)
    this.shared = { lines: null }; // the newlines' offsets, found when first needed
    this.markers = []; // line markers of preprocessor output (directives.js)
    this.macros = new Map(); // #define bodies not yet evaluated (directives.js)
    this.arithmetic = new Arithmetic(this.builtins, scope.platform,
      (name) => this.constantValue(name), (pos, message, fatal) => this.raise(pos, message, fatal));
  }

  // `fatal`: an error that a compiler would report wherever it stood (see
  // fatalErrors in tokens.js).
  raise(pos, message, fatal = false) {
    throw syntaxError(this.source, pos, message, { fatal, markers: this.markers, lines: this.newlines() });
  }

  // The offsets of the source's newlines, found once when a position is
  // first needed.
  newlines() {
    this.shared.lines ??= newlines(this.source);
    return this.shared.lines;
  }

  // Lists something the parse passed over at offset `pos`: `kind`
  // ('macro', 'pragma', 'declaration'), the name it declares (or null) and
  // why.
  passOver(kind, name, pos, reason) {
    const { line, column, file, fileLine } = syntaxError(this.source, pos, reason,
      { markers: this.markers, lines: this.newlines() });
    const entry = { kind, name, reason, line, column };
    if (file !== undefined) Object.assign(entry, { file, fileLine });
    this.scope.skipped.push(Object.freeze(entry));
  }

  // Enters one level of nesting, which begins at offset `pos`; leave() ends
  // it. A parse that raises is over, so only its successful paths leave.
  enter(pos) {
    this.depth += 1;
    if (this.depth > MAX_NESTING) this.raise(pos, TOO_DEEP, true);
  }

  leave() {
    this.depth -= 1;
  }

  // The token `ahead` of the next one. An 'error' token (the tolerant
  // mode's, for text that is no token) raises its error here, where the
  // grammar reaches it.
  peek(ahead = 0) {
    const token = this.tokenAt(this.index + ahead);
    if (token.type === 'error') this.raise(token.pos, token.message);
    return token;
  }

  // The token at `i` of `tokens`, read first if need be; past the end,
  // the 'eof' token.
  tokenAt(i) {
    const { tokens } = this;
    if (i < tokens.length) return tokens[i];
    while (i >= tokens.length && this.tokenizer !== null && !this.tokenizer.done) {
      this.tokenizer.readSome(tokens, this.directives, this.base, 64);
    }
    return tokens[Math.min(i, tokens.length - 1)];
  }

  next() {
    if (this.directiveAt < this.directives.length && this.directives[this.directiveAt].at <= this.base + this.index) {
      this.runDirectives(false, this.base + this.index);
    }
    const token = this.peek();
    if (token.type !== 'eof') this.index += 1;
    return token;
  }

  // Between declarations: forgets the tokens already passed.
  dropPassed() {
    if (this.index < 256) return;
    this.tokens = this.tokens.slice(this.index);
    this.base += this.index;
    this.index = 0;
  }

  // Runs the preprocessor lines not run yet before token `limit` (an index
  // in the whole stream, as `base + index`).
  // `between`: the parse stands between declarations, the only place
  // where #pragma pack may change the packing. In the tolerant mode a line
  // that fails is listed and the parse goes on.
  runDirectives(between, limit) {
    while (this.directiveAt < this.directives.length && this.directives[this.directiveAt].at <= limit) {
      const { token } = this.directives[this.directiveAt];
      this.directiveAt += 1;
      try {
        if (!between && token.value === 'pragma' && this.is(token.tokens[0], 'pack')) {
          this.raise(token.pos, '#pragma pack is only allowed between declarations');
        }
        this.directive(token);
      } catch (error) {
        if (!this.skipping || !(error instanceof SyntaxError)) throw error;
        // A #define that fails is listed as the macro it names.
        const [name] = token.tokens;
        if (token.value === 'define' && name.type === 'name') this.passOver('macro', name.value, name.pos, reasonOf(error));
        else this.passOver('directive', null, token.pos, error.message);
      }
    }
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
    if (!this.is(token, value)) this.raise(token.pos, `expected ${what}, got ${describeToken(token)}`);
    return this.next();
  }

  // Whether `token` begins a type name (for casts and nested declarators).
  startsType(token) {
    if (token.type !== 'name') return false;
    const w = token.value;
    return TYPE_WORDS.has(w) || RECORD_WORDS.has(w) || QUALIFIERS.has(w) || TYPEOF_WORDS.has(w) || this.typedefNamed(w) !== undefined;
  }

  typedefNamed(name) {
    return this.scope.lookupTypedef(name);
  }

  // --- declarations -------------------------------------------------------

  // `skip`: a declaration or directive that does not parse is left out and
  // listed in scope.skipped (see recover) instead of ending the parse.
  parseDeclarations({ skip = false } = {}) {
    this.skipping = skip;
    if (this.tokenizer !== null) this.tokenizer.tolerant = skip;
    for (;;) {
      this.dropPassed();
      const token = this.tokenAt(this.index);
      this.runDirectives(true, this.base + this.index);
      if (token.type === 'eof') break;
      const start = this.index;
      try {
        if (!this.accept(';')) this.declaration();
      } catch (error) {
        if (!skip || !(error instanceof SyntaxError)) throw error;
        this.recover(start, error);
      }
    }
    this.settleMacros();
    this.finish();
  }

  // After a declaration that began at token `start` failed with `error`:
  // lists it and goes on after its end, the next ';' outside brackets, or a
  // balanced '{...}' that is a function's body or is followed by ';'.
  // The preprocessor lines inside it still run.
  recover(start, error) {
    this.depth = 0;
    const first = this.tokens[start];
    let name = null;
    let depth = 0;
    let i = start;
    for (; this.tokenAt(i).type !== 'eof'; i += 1) {
      const token = this.tokenAt(i);
      if (token.type === 'punct') {
        const v = token.value;
        if (depth === 0 && name === null && (v === '(' || v === '[' || v === '=' || v === ';' || v === '{' || v === ',')) {
          const before = this.tokenAt(i - 1);
          if (i > start && before.type === 'name' && !this.isKeyword(before.value)) name = before.value;
        }
        if (v === '(' || v === '[' || v === '{') depth += 1;
        else if (v === ')' || v === ']' || v === '}') depth -= 1;
        if (depth === 0 && v === ';') {
          i += 1;
          break;
        }
        if (depth === 0 && v === '}') {
          if (this.is(this.tokenAt(i + 1), ';')) {
            i += 2;
            break;
          }
          if (this.closesBody(start, i)) {
            i += 1;
            break;
          }
        }
      }
    }
    this.index = Math.max(i, start + 1);
    this.runDirectives(true, this.base + this.index - 1);
    this.passOver('declaration', name, first.pos, error.message);
  }

  // Whether the '}' at token `close` ends a function body: its '{' follows
  // a ')' (or an attribute's '))').
  closesBody(start, close) {
    let depth = 0;
    for (let i = close; i > start; i -= 1) {
      const token = this.tokens[i];
      if (this.is(token, '}')) depth += 1;
      else if (this.is(token, '{')) depth -= 1;
      if (depth === 0) return this.is(this.tokens[i - 1], ')');
    }
    return false;
  }

  // Freezes the records made by this parse; anonymous ones have had their
  // chance to be named by a typedef.
  finish() {
    for (const record of this.records) model.freezeRecord(record);
  }

  declaration() {
    if (this.peek().type === 'name' && STATIC_ASSERT_WORDS.has(this.peek().value)) {
      this.staticAssert();
      return;
    }
    const specs = this.specifiers({ storage: true });
    if (this.accept(';')) {
      if (!specs.declaresTag) this.raise(specs.pos, 'declaration does not declare anything');
      return;
    }
    for (let first = true; ; first = false) {
      const d = this.declarator('named');
      const attrs = this.declaratorEnd(specs, d);
      d.end = attrs;
      const { type, constQual } = this.typed(specs, d, attrs);
      if (this.is(this.peek(), '{') && first && type.kind === 'function' && !specs.typedef) {
        // A definition (an inline function's, as headers have): its body
        // is passed over and it declares the function as a prototype would.
        this.skipBody();
        this.defineFunctionOf(specs, d, type);
        return;
      }
      if (this.is(this.peek(), '{')) this.raise(this.peek().pos, 'function bodies are not supported');
      if (this.is(this.peek(), '=')) this.raise(this.peek().pos, 'initializers are not supported');
      if (specs.typedef) this.defineTypedef(d, type, constQual, attrs.align, attrs.pos);
      else if (type.kind === 'function') this.defineFunctionOf(specs, d, type);
      else this.defineVariableOf(specs, d, type, constQual);
      if (!this.accept(',')) break;
    }
    this.expect(';', "';' after a declaration");
  }

  // What follows a declarator of a declaration: attributes, an asm label,
  // attributes again. Returns the attributes of the specifiers, of the
  // declarator and of these together, with the label (`label`, undefined
  // without one) and where it is (`labelPos`).
  declaratorEnd(specs, d) {
    const before = this.attributes();
    const labelPos = this.peek().pos;
    const label = this.asmLabel();
    const after = this.attributes();
    this.refuseTrailingWord();
    const attrs = mergeAttributes(mergeAttributes(specs.attrs, d.attrs), mergeAttributes(before, after));
    if (attrs?.packed) this.raise(attrs.packedPos, "'packed' applies to structs, unions and their members only");
    return { ...attrs, label, labelPos };
  }

  // The type of a declarator with the specifiers' attributes and its own
  // (`attrs`) applied: `mode` replaces the type's width.
  typed(specs, d, attrs) {
    const derived = this.derive(specs, d);
    if (attrs?.mode) derived.type = this.applyMode(derived.type, attrs.mode);
    return derived;
  }

  // A function declared with the specifiers `specs`: a static one has no
  // symbol, so it is kept apart (using it says so); the others are
  // prototypes, under the symbol of their asm label if they have one.
  defineFunctionOf(specs, d, type) {
    if (specs.static) {
      this.scope.statics.set(d.name, type);
      return;
    }
    this.defineFunction(d, type);
    const label = d.end?.label;
    if (label !== undefined) this.defineLabel(d.name, label, d.end.labelPos);
  }

  // A variable declared with the specifiers `specs`: a static one has no
  // symbol to read it through, so it is refused; the others are objects of
  // the library, under the symbol of their asm label if they have one (as
  // glibc's headers redirect `stdin`-like names with __REDIRECT).
  defineVariableOf(specs, d, type, constQual) {
    if (specs.static) this.raise(d.namePos, `static variable '${d.name}' is not supported: it has no symbol`);
    this.defineVariable(d, type, constQual);
    const label = d.end?.label;
    if (label !== undefined) this.defineLabel(d.name, label, d.end.labelPos);
  }

  // Records that `name` stands for the symbol `label` (an asm label). The
  // label is the assembler's name, as written: on Linux and Windows x64
  // that is the symbol dlsym and GetProcAddress take; Apple's assembler
  // names carry a `_` before the C name, which dlsym adds itself, so one
  // leading `_` is taken off there.
  defineLabel(name, label, pos) {
    const symbol = this.platform.os === 'darwin' && label.startsWith('_') ? label.slice(1) : label;
    const known = this.scope.lookupSymbol(name);
    if (known !== undefined && known !== symbol) this.raise(pos, `'${name}' is already the symbol '${known}', not '${symbol}'`);
    this.scope.symbols.set(name, symbol);
  }

  // Passes over a function body, from its '{' to the matching '}'.
  skipBody() {
    const open = this.next();
    let depth = 1;
    while (depth > 0) {
      const token = this.next();
      if (token.type === 'eof') this.raise(open.pos, "unbalanced '{': the function body does not end");
      if (token.type === 'directive') this.raise(token.pos, 'preprocessor lines are only allowed between declarations');
      if (this.is(token, '{')) depth += 1;
      else if (this.is(token, '}')) depth -= 1;
    }
  }

  // `_Static_assert(expression, "message");` (the message is optional
  // since C23): evaluated, and refused when false.
  staticAssert() {
    const token = this.next();
    this.expect('(', `'(' after '${token.value}'`);
    this.enter(token.pos);
    const { value } = this.arithmetic.evaluate(parseConstant(this));
    let message = '';
    if (this.accept(',')) {
      do {
        const part = this.next();
        if (part.type !== 'string') this.raise(part.pos, `expected the message of '${token.value}' as a string, got ${describeToken(part)}`);
        message += part.text;
      } while (this.peek().type === 'string');
    }
    this.leave();
    this.expect(')');
    this.expect(';', `';' after '${token.value}'`);
    if (value === 0n) this.raise(token.pos, `static assertion failed${message ? `: "${message}"` : ''}`);
  }

  // `typeof(type name)`, or `typeof(name)` of a declared function (static
  // ones too), variable or constant; other expressions are refused.
  typeofSpecifier() {
    const token = this.next();
    this.expect('(', `'(' after '${token.value}'`);
    this.enter(token.pos);
    let type;
    if (this.startsType(this.peek())) {
      type = this.typeName();
    } else {
      const operand = this.peek();
      const name = operand.type === 'name' && this.is(this.peek(1), ')') ? operand.value : undefined;
      type = name === undefined ? undefined : this.scope.lookupFunction(name) ?? this.scope.find('statics', name)
        ?? this.scope.lookupVariable(name)?.type ?? this.scope.lookupConstantValue(name)?.type;
      if (type === undefined) {
        this.raise(operand.pos, `'${token.value}' of an expression is supported only for a declared function, variable or constant`);
      }
      this.next();
    }
    this.leave();
    this.expect(')');
    return type;
  }

  // A word after a declarator: a macro of the header
  // (`__THROW`, `ZEXPORT`) that nothing here expands.
  refuseTrailingWord() {
    const token = this.peek();
    if (token.type !== 'name') return;
    if (REFUSED_WORDS.has(token.value)) this.raise(token.pos, REFUSED_WORDS.get(token.value));
    if (!this.isKeyword(token.value)) {
      this.raise(token.pos, `unexpected name '${token.value}' after a declarator: macros other than #define of integer constants are not expanded`);
    }
  }

  // `align`: what an `aligned` attribute on the typedef asks for (see
  // model.withAlign).
  defineTypedef(d, type, constQual, align, alignPos) {
    if (align !== undefined) {
      if (type.kind === 'function' || type.kind === 'void' || type.size === undefined) {
        this.raise(alignPos, `'aligned' on a typedef of '${type.name}', which has no size`);
      }
      if (type.kind === 'struct' || type.kind === 'union') model.nameRecord(type, d.name);
      type = model.withAlign(type, align);
    }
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
    if (this.scope.lookupVariable(d.name) !== undefined) this.raise(d.namePos, `'${d.name}' is declared as a variable and as a function`);
    const known = this.scope.lookupFunction(d.name);
    if (known !== undefined && !model.sameType(known, type)) {
      this.raise(d.namePos, `conflicting types for '${d.name}': '${known.name}' and '${type.name}'`);
    }
    if (known === undefined) this.scope.functions.set(d.name, type);
  }

  // `extern T name;`, or `T name;` at file scope as headers write them:
  // an object the library has.
  defineVariable(d, type, constQual) {
    if (type.kind === 'void') this.raise(d.namePos, `variable '${d.name}' has type void`);
    if (this.scope.lookupFunction(d.name) !== undefined) this.raise(d.namePos, `'${d.name}' is declared as a function and as a variable`);
    const known = this.scope.lookupVariable(d.name);
    // `extern int a[]; int a[4];`: one declaration of an array may leave
    // its length out, as C allows; the set keeps the one with a length.
    const arrays = known !== undefined && known.type.kind === 'array' && type.kind === 'array'
      && (known.type.length === undefined || type.length === undefined) && model.sameType(known.type.element, type.element);
    if (known !== undefined && !arrays && !model.sameType(known.type, type)) {
      this.raise(d.namePos, `conflicting types for '${d.name}': '${known.type.name}' and '${type.name}'`);
    }
    if (known === undefined || (arrays && type.length !== undefined)) this.scope.variables.set(d.name, { type, constQual });
  }

  // --- specifiers ---------------------------------------------------------

  // Reads declaration specifiers: storage class (when allowed), qualifiers,
  // function specifiers, attributes, _Alignas and one type. Returns { type,
  // const, typedef, static, declaresTag, recordBody (a struct or union
  // body was given), attrs (see attributes), alignas, pos }. `register`,
  // the one storage class a parameter may have, is read and ignored there
  // (`parameter` set).
  specifiers({ storage = false, parameter = false } = {}) {
    const start = this.peek();
    const specs = {
      type: null, const: false, typedef: false, static: false, declaresTag: false, recordBody: false, attrs: null, alignas: undefined, pos: start.pos,
    };
    const words = [];
    let typePos = start.pos;
    let named;
    for (;;) {
      const token = this.peek();
      if (this.atAttribute()) {
        specs.attrs = mergeAttributes(specs.attrs, this.attributes());
        continue;
      }
      if (token.type !== 'name') break;
      const w = token.value;
      // The type words first, then any other name that is no keyword (a
      // typedef name, mostly), without asking each set of keywords.
      if (TYPE_WORDS.has(w)) {
        if (specs.type) this.raise(token.pos, `'${w}' after the type '${specs.type.name}'`);
        if (!words.length) typePos = token.pos;
        words.push(this.next().value);
      } else if (RECORD_WORDS.has(w)) {
        if (specs.type || words.length) this.raise(token.pos, `'${w}' after a type`);
        const record = this.recordSpecifier();
        specs.type = record.type;
        specs.declaresTag = record.declaresTag;
        specs.recordBody = record.body === true;
      } else if (!KEYWORDS.has(w)) {
        if (specs.type || words.length) break;
        named = this.typedefNamed(w);
        if (named === undefined) {
          // Before a type, an unknown name is most likely a header's macro
          // (ZEXTERN, SQLITE_API).
          const hint = this.startsType(this.peek(1)) ? ': macros other than #define of integer constants are not expanded' : '';
          this.raise(token.pos, `unknown type name '${w}'${hint}`);
        }
        this.next();
        specs.type = named;
        if (this.scope.lookupConstTypedef(w)) specs.const = true;
      } else if (QUALIFIERS.has(w) || CONVENTIONS.has(w) || ANYWHERE_WORDS.has(w)) {
        this.next();
        if (w === 'const' || w === '__const') specs.const = true;
      } else if (w === 'typedef' || IGNORED_WORDS.has(w)) {
        if (!storage) this.raise(token.pos, `'${w}' is not allowed here`);
        this.next();
        if (w === 'typedef') specs.typedef = true;
      } else if (w === 'register' && parameter) {
        this.next();
      } else if ((FUNCTION_SPECIFIERS.has(w) || INLINE_WORDS.has(w)) && storage) {
        this.next();
      } else if (w === 'static' && storage) {
        this.next();
        specs.static = true;
      } else if (ALIGNAS_WORDS.has(w)) {
        specs.alignas = Math.max(specs.alignas ?? 0, this.alignas());
      } else if (TYPEOF_WORDS.has(w)) {
        if (specs.type || words.length) this.raise(token.pos, `'${w}' after a type`);
        specs.type = this.typeofSpecifier();
      } else if (w === 'static' || INLINE_WORDS.has(w)) {
        this.raise(token.pos, `'${w}' is not allowed here`);
      } else if (REFUSED_WORDS.has(w)) {
        this.raise(token.pos, REFUSED_WORDS.get(w));
      } else if (!specs.type && !words.length && (named = this.typedefNamed(w)) !== undefined) {
        this.next();
        specs.type = named;
        if (this.scope.lookupConstTypedef(w)) specs.const = true;
      } else if (!specs.type && !words.length) {
        // Before a type, an unknown name is most likely a header's macro
        // (ZEXTERN, SQLITE_API).
        const hint = this.startsType(this.peek(1)) ? ': macros other than #define of integer constants are not expanded' : '';
        this.raise(token.pos, `unknown type name '${w}'${hint}`);
      } else {
        break;
      }
    }
    if (words.length) specs.type = this.builtins.get(knownArithmeticName(words, (p, m) => this.raise(p, m), typePos));
    if (!specs.type) this.raise(start.pos, `expected a type, got ${describeToken(start)}`);
    if (specs.static && specs.typedef) this.raise(start.pos, "both 'typedef' and 'static' in one declaration");
    if (specs.alignas !== undefined && specs.typedef) this.raise(start.pos, "'_Alignas' is not allowed in a typedef");
    return specs;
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

  // A constant of a macro or (`enumerator`) an enum member. A name keeps
  // one meaning: a constant defined again keeps its value, and a name that
  // is an alias is none (see define in directives.js).
  defineConstant(name, value, type, pos, enumerator = false) {
    const alias = this.scope.lookupAlias(name);
    if (alias !== undefined) this.raise(pos, `'${name}' is already defined as ${alias}`);
    const known = this.scope.lookupConstant(name) === undefined ? undefined : this.scope.lookupConstantValue(name);
    if (known !== undefined && known.value !== value) this.raise(pos, `'${name}' is already defined as ${known.value}`);
    this.scope.defineConstant(name, value, type, enumerator);
  }

  // --- declarators --------------------------------------------------------

  // A declarator: `mode` is 'named' (a name is required), 'abstract' (none
  // allowed) or 'either'. Returns { name, namePos, ops, pos, attrs }
  // (attrs: those among and after its names and brackets), where `ops`
  // are the derivations to apply to the specifiers' type in order
  // (pointer, array, function), innermost first.
  declarator(mode) {
    const pos = this.peek().pos;
    const pointers = [];
    this.skipConventions();
    let attrs = this.attributes();
    for (let star = this.peek(); this.accept('*'); star = this.peek()) {
      if (pointers.length === MAX_NESTING) this.raise(star.pos, TOO_DERIVED, true);
      let constQual = false;
      while (this.peek().type === 'name' && QUALIFIERS.has(this.peek().value)) {
        const w = this.next().value;
        if (w === 'const' || w === '__const') constQual = true;
      }
      // After a '*' they apply to that pointer, which is what a typedef or
      // a member declares when it is the outermost one.
      attrs = mergeAttributes(attrs, this.attributes());
      this.skipConventions();
      pointers.push({ op: 'pointer', constQual, pos: star.pos });
    }
    let inner = null;
    let name = null;
    let namePos = this.peek().pos;
    const token = this.peek();
    if (this.is(token, '(') && this.startsNestedDeclarator(this.peek(1))) {
      this.next();
      this.enter(token.pos);
      inner = this.declarator(mode);
      this.leave();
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
      if (this.atAttribute()) {
        attrs = mergeAttributes(attrs, this.attributes());
      } else if (this.accept('[')) {
        suffixes.push({ op: 'array', ...this.arrayBrackets(), pos: open.pos });
      } else if (this.accept('(')) {
        this.enter(open.pos);
        suffixes.push({ op: 'function', ...this.parameters(), pos: open.pos });
        this.leave();
      } else {
        break;
      }
    }
    if (inner) {
      name = inner.name;
      namePos = inner.namePos;
      attrs = mergeAttributes(inner.attrs, attrs);
    }
    if (mode === 'named' && name === null) {
      this.raise(this.peek().pos, `expected a name, got ${describeToken(this.peek())}`);
    }
    const ops = [...pointers, ...suffixes.reverse(), ...(inner ? inner.ops : [])];
    // Every derivation adds a level to the type (see derive); refusing the
    // excess here keeps an enclosing declarator from copying it again.
    if (ops.length > MAX_NESTING) this.raise(ops[MAX_NESTING].pos, TOO_DERIVED, true);
    return { name, namePos, ops, pos, attrs };
  }

  skipConventions() {
    while (this.peek().type === 'name' && CONVENTIONS.has(this.peek().value)) this.next();
  }

  // Words that cannot name a declaration (a typedef name can: it is then
  // redeclared, which defineTypedef checks).
  isKeyword(word) {
    return KEYWORDS.has(word);
  }

  startsNestedDeclarator(token) {
    if (this.is(token, '*') || this.is(token, '(') || this.is(token, '[')) return true;
    if (token.type === 'name' && CONVENTIONS.has(token.value)) return true;
    // An attribute first: `void *(__attribute__((x)) *fn)(size_t)`.
    if (token.type === 'name' && ['__attribute__', '__attribute', '__declspec'].includes(token.value)) return true;
    return token.type === 'name' && !this.startsType(token) && !OTHER_KEYWORDS.has(token.value);
  }

  // What stands between an array's brackets, up to its ']': the length's
  // expression (evaluated in derive, as only there is it known whether it
  // matters), and whether `static`, qualifiers or `*` appeared, which C
  // allows only in a parameter's outermost array (`int a[static 3]`,
  // `char *argv[const]`, `int m[*]`). Returns { length, lengthPos, marked }.
  arrayBrackets() {
    let marked = null;
    const mark = () => {
      const token = this.next();
      marked = marked ?? token;
    };
    for (let seenStatic = false; ;) {
      const token = this.peek();
      if (token.type === 'name' && QUALIFIERS.has(token.value)) mark();
      else if (this.is(token, 'static')) {
        if (seenStatic) this.raise(token.pos, "duplicate 'static' in an array's brackets");
        seenStatic = true;
        mark();
      } else break;
    }
    const lengthPos = this.peek().pos;
    if (this.is(this.peek(), '*') && this.is(this.peek(1), ']')) {
      mark();
    } else if (!this.is(this.peek(), ']')) {
      const length = parseConstant(this);
      this.expect(']');
      return { length, lengthPos, marked };
    } else if (marked?.value === 'static') {
      this.raise(lengthPos, "'static' in an array's brackets needs a length");
    }
    this.expect(']');
    return { length: undefined, lengthPos, marked };
  }

  arrayLength(op) {
    if (op.length === undefined) return undefined;
    const { value } = this.arithmetic.evaluate(op.length);
    if (value < 0n) this.raise(op.lengthPos, `array length is negative (${value})`);
    if (value > BigInt(Number.MAX_SAFE_INTEGER)) this.raise(op.lengthPos, `array length ${value} is too large`);
    return Number(value);
  }

  // Refuses a type with too many levels of derivation (see MAX_NESTING);
  // returns it.
  checkDepth(type, pos) {
    if (model.depthOf(type) > MAX_NESTING) this.raise(pos, TOO_DERIVED, true);
    return type;
  }

  // Refuses a size, in bytes, that no address space holds (see MAX_SIZE).
  checkSize(size, what, pos) {
    if (size > MAX_SIZE) this.raise(pos, `${what} is too large: more than ${MAX_SIZE} bytes`);
  }

  // A parameter list after its '(' up to its ')': { params, variadic }.
  // `(void)` and `()` are both empty lists.
  parameters() {
    const params = [];
    const names = new Set();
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
      const specs = this.specifiers({ parameter: true });
      const d = this.declarator('either');
      const attrs = mergeAttributes(mergeAttributes(specs.attrs, d.attrs), this.attributes());
      if (names.has(d.name)) this.raise(d.namePos, `duplicate parameter '${d.name}'`);
      if (d.name !== null) names.add(d.name);
      const { type, constQual } = this.derive(specs, d, { parameter: true });
      if (attrs?.mode) this.raise(attrs.mode.pos, "'mode' on a parameter is not supported: put it on a typedef");
      params.push({ name: d.name, type: this.parameterType(type, constQual, specs.pos) });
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
  // A parameter's outermost array (`parameter` set) becomes a pointer, so
  // its length is not evaluated: it may name an earlier parameter, as
  // `int m[n]` does.
  derive(specs, d, { parameter = false } = {}) {
    let type = specs.type;
    let constQual = specs.const;
    for (const [index, op] of d.ops.entries()) {
      const decays = parameter && index === d.ops.length - 1;
      if (op.op === 'pointer') {
        type = model.pointerTo(type, constQual && type.kind !== 'function');
        constQual = op.constQual;
      } else if (op.op === 'array') {
        if (type.kind === 'function') this.raise(op.pos, 'array of functions');
        if (type.size === undefined) this.raise(op.pos, `array of incomplete type '${type.name}'`);
        if (op.marked && !decays) {
          this.raise(op.marked.pos, `'${op.marked.value}' in an array's brackets is allowed only in a parameter's outermost array`);
        }
        const length = decays ? undefined : this.arrayLength(op);
        if (length !== undefined) this.checkSize(type.size * length, `an array of ${length} '${type.name}'`, op.lengthPos);
        type = model.arrayOf(type, length);
      } else {
        if (type.kind === 'function') this.raise(op.pos, 'function returning a function');
        if (type.kind === 'array') this.raise(op.pos, 'function returning an array');
        type = model.functionType(type, op.params, op.variadic);
        constQual = false;
      }
      this.checkDepth(type, op.pos);
    }
    return { type, constQual };
  }

  // A type name (as in a cast, sizeof or parseType): specifiers and an
  // abstract declarator.
  typeName() {
    return this.qualifiedTypeName().type;
  }

  // The same, with whether the type is itself const: { type, constQual }.
  qualifiedTypeName() {
    const specs = this.specifiers();
    const d = this.declarator('abstract');
    return this.derive(specs, d);
  }

  // A parameter's type as the function sees it: arrays and functions decay
  // to pointers; `void` is no parameter type.
  parameterType(type, constQual, pos) {
    if (type.kind === 'array') return model.pointerTo(type.element, constQual);
    // AAPCS64 passes its va_list, a 32-byte struct, as a pointer to a copy.
    if (type.vaList && type.kind === 'struct') return model.pointerTo(type);
    if (type.kind === 'function') return model.pointerTo(type);
    if (type.kind === 'void') this.raise(pos, "'void' must be the only parameter, and unnamed");
    return type;
  }
}

// The rules of struct, union and enum bodies and of preprocessor lines
// live in files of their own; they are methods of the parser all the same.
for (const rules of [RecordRules, DirectiveRules, AttributeRules]) {
  for (const name of Object.getOwnPropertyNames(rules.prototype)) {
    if (name !== 'constructor') Object.defineProperty(Parser.prototype, name, Object.getOwnPropertyDescriptor(rules.prototype, name));
  }
}

module.exports = { Parser, MAX_NESTING };

'use strict';
// The tokenizer of C declarations: names, integer, floating and character
// constants, strings, punctuators and preprocessor lines. Comments and
// line continuations are white space. Every token keeps its offset in the
// source, so an error anywhere can point at line and column.

// A SyntaxError for `message` at offset `pos` of `source`; the message ends
// with (line:column), both counted from 1, and the error carries them.
function syntaxError(source, pos, message) {
  let line = 1;
  let lineStart = 0;
  for (let i = source.indexOf('\n'); i !== -1 && i < pos; i = source.indexOf('\n', i + 1)) {
    line += 1;
    lineStart = i + 1;
  }
  const column = pos - lineStart + 1;
  const error = new SyntaxError(`${message} (${line}:${column})`);
  error.line = line;
  error.column = column;
  error.pos = pos;
  return error;
}

const PUNCTUATORS = [
  '...', '<<', '>>', '<=', '>=', '==', '!=', '&&', '||',
  '{', '}', '(', ')', '[', ']', ';', ',', '*', '=', '&', '|', '^', '~', '!',
  '+', '-', '/', '%', '<', '>', '?', ':', '.', '#',
];

const ESCAPES = { n: 10, t: 9, r: 13, a: 7, b: 8, f: 12, v: 11, e: 27, '\\': 92, "'": 39, '"': 34, '?': 63 };

const isNameStart = (c) => /[A-Za-z_$]/.test(c);
const isNamePart = (c) => /[A-Za-z0-9_$]/.test(c);

class Tokenizer {
  constructor(source) {
    this.source = source;
    this.pos = 0;
  }

  raise(pos, message) {
    throw syntaxError(this.source, pos, message);
  }

  // Skips white space and comments. Stops before a newline when
  // `stopAtNewline` (the end of a preprocessor line); a backslash before a
  // newline continues the line. Returns whether a newline was passed.
  skipSpace(stopAtNewline) {
    const s = this.source;
    let newline = false;
    while (this.pos < s.length) {
      const c = s[this.pos];
      if (c === '\n') {
        if (stopAtNewline) break;
        newline = true;
        this.pos += 1;
      } else if (c === ' ' || c === '\t' || c === '\r' || c === '\f' || c === '\v') {
        this.pos += 1;
      } else if (c === '\\' && /^\\\r?\n/.test(s.slice(this.pos, this.pos + 3))) {
        this.pos += s[this.pos + 1] === '\r' ? 3 : 2;
      } else if (s.startsWith('//', this.pos)) {
        const end = s.indexOf('\n', this.pos);
        this.pos = end === -1 ? s.length : end;
      } else if (s.startsWith('/*', this.pos)) {
        const end = s.indexOf('*/', this.pos + 2);
        if (end === -1) this.raise(this.pos, 'unterminated comment');
        if (s.slice(this.pos, end).includes('\n')) newline = true;
        this.pos = end + 2;
      } else {
        break;
      }
    }
    return newline;
  }

  // All tokens of the source, ending with an 'eof' token. A '#' first on
  // its line starts a 'directive' token that holds the rest of that line.
  tokenize() {
    const tokens = [];
    let lineStart = true;
    for (;;) {
      if (this.skipSpace(false)) lineStart = true;
      if (this.pos >= this.source.length) break;
      if (lineStart && this.source[this.pos] === '#') {
        tokens.push(this.readDirective());
      } else {
        tokens.push(this.readToken());
      }
      lineStart = this.pos === 0;
    }
    tokens.push({ type: 'eof', value: null, pos: this.source.length });
    return tokens;
  }

  readDirective() {
    const pos = this.pos;
    this.pos += 1;
    this.skipSpace(true);
    const nameToken = this.readToken();
    if (nameToken.type !== 'name') this.raise(nameToken.pos, 'expected a preprocessor directive name after #');
    const tokens = [];
    for (;;) {
      this.skipSpace(true);
      if (this.pos >= this.source.length || this.source[this.pos] === '\n') break;
      tokens.push(this.readToken());
    }
    const end = { type: 'eof', value: null, pos: this.pos };
    return { type: 'directive', value: nameToken.value, pos, nameToken, tokens: [...tokens, end] };
  }

  readToken() {
    const s = this.source;
    const start = this.pos;
    const c = s[start];
    if (isNameStart(c)) {
      let end = start + 1;
      while (end < s.length && isNamePart(s[end])) end += 1;
      this.pos = end;
      return { type: 'name', value: s.slice(start, end), pos: start };
    }
    if (/[0-9]/.test(c) || (c === '.' && /[0-9]/.test(s[start + 1] ?? ''))) return this.readNumber();
    if (c === "'") return this.readChar();
    if (c === '"') return this.readString();
    const punct = PUNCTUATORS.find((p) => s.startsWith(p, start));
    if (punct === undefined) this.raise(start, `unexpected character '${c}'`);
    this.pos = start + punct.length;
    return { type: 'punct', value: punct, pos: start };
  }

  // An integer constant: decimal, 0x hex, 0b binary or 0 octal, with digit
  // separators (') and the suffixes u, l, ll in any valid combination.
  readNumber() {
    const s = this.source;
    const start = this.pos;
    const text = /^(?:0[xX][0-9A-Fa-f']*|0[bB][01']*|[0-9][0-9']*)/.exec(s.slice(start))?.[0] ?? '';
    let end = start + text.length;
    const next = s[end] ?? '';
    const hex = /^0[xX]/.test(text);
    if (next === '.' || (!hex && /[eE]/.test(next)) || (hex && /[pP]/.test(next)) || text === '') {
      return this.readFloat();
    }
    const suffix = /^(?:[uU](?:ll|LL|[lL])?|(?:ll|LL|[lL])[uU]?)?/.exec(s.slice(end))[0];
    end += suffix.length;
    if (isNamePart(s[end] ?? '')) this.raise(start, `invalid integer constant '${s.slice(start, end + 1)}'`);
    const digits = text.replace(/'/g, '');
    let radix = 10;
    if (hex) radix = 16;
    else if (/^0[bB]/.test(digits)) radix = 2;
    else if (digits.length > 1 && digits[0] === '0') radix = 8;
    const body = radix === 10 ? digits : radix === 8 ? digits.slice(1) : digits.slice(2);
    if (body === '') this.raise(start, `invalid integer constant '${s.slice(start, end)}'`);
    if (radix === 8 && /[89]/.test(body)) this.raise(start, `invalid digit in octal constant '${s.slice(start, end)}'`);
    const prefix = { 16: '0x', 8: '0o', 2: '0b', 10: '' }[radix];
    this.pos = end;
    return {
      type: 'number',
      value: BigInt(prefix + body),
      decimal: radix === 10,
      unsigned: /[uU]/.test(suffix),
      longs: (suffix.match(/[lL]/g) ?? []).length,
      pos: start,
    };
  }

  // A floating constant, which only a function body that the parser
  // passes over may hold: constant expressions refuse it by its type.
  readFloat() {
    const s = this.source;
    const start = this.pos;
    const m = /^(?:0[xX][0-9A-Fa-f']*(?:\.[0-9A-Fa-f']*)?[pP][+-]?[0-9]+|(?:[0-9][0-9']*\.?[0-9']*|\.[0-9][0-9']*)(?:[eE][+-]?[0-9]+)?)[A-Za-z0-9_]*/.exec(s.slice(start));
    // The suffix is any the compiler knows (f, l, f16, f128, bf16, df, i...).
    const end = start + m[0].length;
    this.pos = end;
    return { type: 'float', value: s.slice(start, end), pos: start };
  }

  // One escape sequence or character at this.pos inside quotes; returns its
  // code point.
  readQuotedChar(quote) {
    const s = this.source;
    const start = this.pos;
    const c = s[start];
    if (c === undefined || c === '\n') this.raise(start, quote === "'" ? 'unterminated character constant' : 'unterminated string');
    if (c !== '\\') {
      const code = s.codePointAt(start);
      this.pos += code > 0xffff ? 2 : 1;
      return code;
    }
    const e = s[start + 1] ?? '';
    let m;
    if (e in ESCAPES) {
      this.pos += 2;
      return ESCAPES[e];
    }
    if ((m = /^x([0-9A-Fa-f]+)/.exec(s.slice(start + 1)))) {
      this.pos += 1 + m[0].length;
      return parseInt(m[1], 16);
    }
    if ((m = /^[0-7]{1,3}/.exec(s.slice(start + 1)))) {
      this.pos += 1 + m[0].length;
      return parseInt(m[0], 8);
    }
    return this.raise(start, `unknown escape sequence '\\${e}'`);
  }

  readChar() {
    const start = this.pos;
    this.pos += 1;
    if (this.source[this.pos] === "'") this.raise(start, 'empty character constant');
    const code = this.readQuotedChar("'");
    if (this.source[this.pos] !== "'") this.raise(start, 'character constants hold one character');
    this.pos += 1;
    if (code > 0xff) this.raise(start, 'character constant does not fit in a char');
    // A plain char constant has type int and the value of a (signed) char.
    return { type: 'char', value: BigInt(code), pos: start };
  }

  readString() {
    const start = this.pos;
    this.pos += 1;
    let text = '';
    while (this.source[this.pos] !== '"') text += String.fromCodePoint(this.readQuotedChar('"'));
    this.pos += 1;
    // value: as written, quotes included; text: what it holds.
    return { type: 'string', value: this.source.slice(start, this.pos), text, pos: start };
  }
}

// A token as an error message quotes it.
function describeToken(token) {
  if (token.type === 'eof') return 'the end';
  if (token.type === 'directive') return `#${token.value}`;
  return `'${token.value}'`;
}

function tokenize(source) {
  return new Tokenizer(source).tokenize();
}

module.exports = { tokenize, syntaxError, describeToken };

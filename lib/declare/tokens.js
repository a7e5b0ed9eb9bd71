'use strict';
// The tokenizer of C declarations: names, integer, floating and character
// constants, strings (for #define bodies), punctuators and preprocessor
// lines. Comments and line continuations are
// white space. Every token keeps its offset in the source, so an error
// anywhere can point at line and column.

// Errors in a constant expression that a compiler reports wherever the
// expression stands (an overflow, a division by zero), unlike those that
// only show a #define body is no constant expression.
const fatalErrors = new WeakSet();

// A SyntaxError for `message` at offset `pos` of `source`; the message ends
// with (line:column), both counted from 1, and the error carries them.
// `markers` (the line markers of preprocessor output, { pos, line, file }
// in order) make it name the original file's line too: the message then
// ends with (file:line:column), and the error has `file` and `fileLine`.
// `lines` (the offsets of the source's newlines, from newlines()) finds the
// line without reading the source up to it.
function syntaxError(source, pos, message, { fatal = false, markers = [], lines = null } = {}) {
  const { line, column } = lineAndColumn(source, pos, lines);
  const marker = lastMarkerBefore(markers, pos);
  let where = `${line}:${column}`;
  let fileLine;
  if (marker !== undefined) {
    fileLine = marker.line + line - marker.sourceLine - 1;
    where = `${marker.file}:${fileLine}:${column}`;
  }
  const error = new SyntaxError(`${message} (${where})`);
  error.line = line;
  error.column = column;
  error.pos = pos;
  if (marker !== undefined) Object.assign(error, { file: marker.file, fileLine });
  if (fatal) fatalErrors.add(error);
  return error;
}

// A SyntaxError's message without the position it ends with.
function reasonOf(error) {
  return error.message.replace(/ \([^()]*\)$/, '');
}

function lineAndColumn(source, pos, lines) {
  if (lines !== null) {
    const before = countBelow(lines, pos);
    return { line: before + 1, column: pos - (before === 0 ? 0 : lines[before - 1] + 1) + 1 };
  }
  let line = 1;
  let lineStart = 0;
  for (let i = source.indexOf('\n'); i !== -1 && i < pos; i = source.indexOf('\n', i + 1)) {
    line += 1;
    lineStart = i + 1;
  }
  return { line, column: pos - lineStart + 1 };
}

// The offsets of the newlines of `source`, in order.
function newlines(source) {
  const lines = [];
  for (let i = source.indexOf('\n'); i !== -1; i = source.indexOf('\n', i + 1)) lines.push(i);
  return lines;
}

// How many of the sorted numbers `values` are below `pos`.
function countBelow(values, pos) {
  let low = 0;
  let high = values.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (values[mid] < pos) low = mid + 1;
    else high = mid;
  }
  return low;
}

function lastMarkerBefore(markers, pos) {
  let low = 0;
  let high = markers.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (markers[mid].pos < pos) low = mid + 1;
    else high = mid;
  }
  return low === 0 ? undefined : markers[low - 1];
}

const PUNCTUATORS = [
  '...', '<<', '>>', '<=', '>=', '==', '!=', '&&', '||',
  '{', '}', '(', ')', '[', ']', ';', ',', '*', '=', '&', '|', '^', '~', '!',
  '+', '-', '/', '%', '<', '>', '?', ':', '.', '#',
];

const ESCAPES = { n: 10, t: 9, r: 13, a: 7, b: 8, f: 12, v: 11, e: 27, '\\': 92, "'": 39, '"': 34, '?': 63 };

// Sticky, so that they match at an offset without copying the source.
const NUMBER = /0[xX][0-9A-Fa-f']*|0[bB][01']*|[0-9][0-9']*/y;
const INTEGER_SUFFIX = /(?:[uU](?:ll|LL|[lL])?|(?:ll|LL|[lL])[uU]?)?/y;
const FLOAT = /0[xX]([0-9A-Fa-f']*\.?[0-9A-Fa-f']*[pP][+-]?[0-9]+)|(?:[0-9][0-9']*\.?[0-9']*|\.[0-9][0-9']*)(?:[eE][+-]?[0-9]+)?/y;
const FLOAT_SUFFIX = /(?:[fF](?:16|32|64|128)x?|[fF]|[lL]|[dD][fFdDlL]|)/y;

// Character classes by code unit, for the scanning loops: 1 a name's
// first character, 2 a later one only (a digit).
const NAME_CLASS = new Uint8Array(128);
for (let c = 0; c < 128; c++) {
  const ch = String.fromCharCode(c);
  if (/[A-Za-z_$]/.test(ch)) NAME_CLASS[c] = 1;
  else if (/[0-9]/.test(ch)) NAME_CLASS[c] = 2;
}
const isNameStartCode = (code) => code < 128 && NAME_CLASS[code] === 1;
const isNamePartCode = (code) => code < 128 && NAME_CLASS[code] !== 0;
const isDigitCode = (code) => code >= 48 && code <= 57;
const isNamePart = (c) => c !== '' && isNamePartCode(c.charCodeAt(0));

// The punctuators by their characters' codes: one-character ones by code,
// two-character ones by first code * 128 + second.
const ONE_CHAR_PUNCTUATORS = new Array(128).fill(undefined);
const TWO_CHAR_PUNCTUATORS = new Map();
for (const p of PUNCTUATORS) {
  if (p.length === 1) ONE_CHAR_PUNCTUATORS[p.charCodeAt(0)] = p;
  else if (p.length === 2) TWO_CHAR_PUNCTUATORS.set(p.charCodeAt(0) * 128 + p.charCodeAt(1), p);
}

// What the tokenizer throws in the tolerant mode, caught where it reads
// the token: where the text it refuses starts and why.
// `from`: where the token holding that text starts.
class TokenError {
  constructor(pos, message, from) {
    this.pos = pos;
    this.message = message;
    this.from = from;
  }
}

class Tokenizer {
  // `tolerant`: text that is no token (a character C does not have, a
  // number like 0g, a string without its end) becomes an 'error' token
  // { type: 'error', value (the text), pos, message } and reading goes on
  // after it, so that a parser can leave out the one declaration or macro
  // holding it; otherwise it is a SyntaxError at once.
  constructor(source, { tolerant = false } = {}) {
    this.source = source;
    this.pos = 0;
    this.lineStart = true; // nothing but white space since the last newline
    this.done = false; // the 'eof' token has been read
    this.tolerant = tolerant;
  }

  // `from`: where the token holding `pos` starts, if before it.
  raise(pos, message, from = pos) {
    if (this.tolerant) throw new TokenError(pos, message, from);
    throw syntaxError(this.source, pos, message);
  }

  // The 'error' token for `error` (a TokenError); reading resumes after
  // the text it refuses: the rest of the source for a comment without its
  // end, a string or character constant up to its closing quote (or the
  // end of the line), the rest of a number's letters and digits, else the
  // one character.
  errorToken(error) {
    const s = this.source;
    const start = error.from;
    const code = s.charCodeAt(start);
    let end;
    if (code === 10 || start >= s.length) { // a directive's end, which is no part of it
      end = start;
    } else if (code === 47 && s.charCodeAt(start + 1) === 42) { // /*
      end = s.length;
    } else if (code === 34 || code === 39) { // " '
      end = start + 1;
      while (end < s.length && s.charCodeAt(end) !== code && s.charCodeAt(end) !== 10) end += s.charCodeAt(end) === 92 ? 2 : 1;
      if (s.charCodeAt(end) === code) end += 1;
    } else if (isDigitCode(code) || code === 46) {
      end = start + 1;
      while (end < s.length && (isNamePartCode(s.charCodeAt(end)) || s.charCodeAt(end) === 46 || s.charCodeAt(end) === 39)) end += 1;
    } else {
      end = start + (s.codePointAt(start) > 0xffff ? 2 : 1);
    }
    this.pos = end;
    return { type: 'error', value: s.slice(start, end), pos: error.pos, message: error.message };
  }

  // The token `read` (a method of reading one) gives, or in the tolerant
  // mode the 'error' token for what it refuses.
  guarded(read) {
    if (!this.tolerant) return read.call(this);
    try {
      return read.call(this);
    } catch (error) {
      if (!(error instanceof TokenError)) throw error;
      return this.errorToken(error);
    }
  }

  // Skips white space and comments. Stops before a newline when
  // `stopAtNewline` (the end of a preprocessor line); a backslash before a
  // newline continues the line. Returns whether a newline was passed.
  skipSpace(stopAtNewline) {
    const s = this.source;
    const length = s.length;
    let newline = false;
    let pos = this.pos;
    while (pos < length) {
      const c = s.charCodeAt(pos);
      if (c === 10) { // \n
        if (stopAtNewline) break;
        newline = true;
        pos += 1;
      } else if (c === 32 || c === 9 || c === 13 || c === 12 || c === 11) { // space \t \r \f \v
        pos += 1;
      } else if (c === 92 && s.charCodeAt(pos + 1) === 10) { // \ newline
        pos += 2;
      } else if (c === 92 && s.charCodeAt(pos + 1) === 13 && s.charCodeAt(pos + 2) === 10) {
        pos += 3;
      } else if (c === 47 && s.charCodeAt(pos + 1) === 47) { // //
        const end = s.indexOf('\n', pos);
        pos = end === -1 ? length : end;
      } else if (c === 47 && s.charCodeAt(pos + 1) === 42) { // /*
        const end = s.indexOf('*/', pos + 2);
        if (end === -1) this.raise(pos, 'unterminated comment');
        const lineEnd = s.indexOf('\n', pos);
        if (lineEnd !== -1 && lineEnd < end) newline = true;
        pos = end + 2;
      } else {
        break;
      }
    }
    this.pos = pos;
    return newline;
  }

  // All tokens of the source, ending with an 'eof' token. A '#' first on
  // its line starts a 'directive' token that holds the rest of that line.
  tokenize() {
    const tokens = [];
    while (!this.done) this.readSome(tokens, null, 0, Infinity);
    return tokens;
  }

  // Reads up to `count` more tokens onto `tokens`, the 'eof' token last;
  // sets `done` after it. With `directives` (an array) directive tokens go
  // there instead, each as { at, token }, `at` the index in the whole
  // stream of the token it precedes (`base` is that of tokens[0]). A
  // parser reads its tokens so, a few at a time, so that each one dies
  // young once passed instead of all of them living through the parse.
  readSome(tokens, directives, base, count) {
    const { source } = this;
    for (let read = 0; read < count;) {
      let spaced;
      try {
        spaced = this.skipSpace(false);
      } catch (error) {
        if (!(error instanceof TokenError)) throw error;
        tokens.push(this.errorToken(error));
        read += 1;
        continue;
      }
      if (spaced) this.lineStart = true;
      if (this.pos >= source.length) {
        tokens.push({ type: 'eof', value: null, pos: source.length });
        this.done = true;
        return;
      }
      if (this.lineStart && source.charCodeAt(this.pos) === 35) { // #
        const directive = this.readDirective();
        if (directives === null) {
          tokens.push(directive);
          read += 1;
        } else {
          directives.push({ at: base + tokens.length, token: directive });
        }
      } else {
        tokens.push(this.tolerant ? this.guarded(this.readToken) : this.readToken());
        read += 1;
      }
      this.lineStart = this.pos === 0;
    }
  }

  // In the tolerant mode a token of the line that does not read is an
  // 'error' token among the others, and a line whose name does not read
  // keeps that as its `error` (an 'error' token) for the parser to raise.
  readDirective() {
    const pos = this.pos;
    this.pos += 1;
    let nameToken = this.guarded(this.lineToken);
    if (nameToken === null) nameToken = this.guarded(this.noName);
    // `# 12 "file.h" 1 3`: a line marker, as the preprocessor writes them.
    const marker = nameToken.type === 'number';
    if (!marker && nameToken.type !== 'name' && nameToken.type !== 'error') {
      this.pos = nameToken.pos;
      nameToken = this.guarded(this.noName);
    }
    const tokens = marker ? [nameToken] : [];
    for (;;) {
      const token = this.guarded(this.lineToken);
      if (token === null) break;
      tokens.push(token);
    }
    tokens.push({ type: 'eof', value: null, pos: this.pos });
    const directive = { type: 'directive', value: marker ? 'line' : nameToken.value, pos, nameToken, tokens };
    if (nameToken.type === 'error') Object.assign(directive, { value: '', error: nameToken });
    return directive;
  }

  // The next token of a preprocessor line, or null at its end.
  lineToken() {
    this.skipSpace(true);
    if (this.pos >= this.source.length || this.source[this.pos] === '\n') return null;
    return this.readToken();
  }

  // A directive without a name ('#' and the end of its line, or a token
  // that is no name) at this.pos.
  noName() {
    return this.raise(this.pos, 'expected a preprocessor directive name after #');
  }

  readToken() {
    const s = this.source;
    const start = this.pos;
    const code = s.charCodeAt(start);
    if (isNameStartCode(code)) {
      let end = start + 1;
      while (end < s.length && isNamePartCode(s.charCodeAt(end))) end += 1;
      this.pos = end;
      return { type: 'name', value: s.slice(start, end), pos: start };
    }
    if (isDigitCode(code) || (code === 46 && isDigitCode(s.charCodeAt(start + 1)))) return this.readNumber();
    if (code === 39) return this.readChar();
    if (code === 34) return this.readString();
    let punct;
    if (code === 46 && s.startsWith('...', start)) punct = '...';
    else punct = TWO_CHAR_PUNCTUATORS.get(code * 128 + s.charCodeAt(start + 1)) ?? ONE_CHAR_PUNCTUATORS[code];
    if (punct === undefined) this.raise(start, `unexpected character '${s[start]}'`);
    this.pos = start + punct.length;
    return { type: 'punct', value: punct, pos: start };
  }

  // An integer constant: decimal, 0x hex, 0b binary or 0 octal, with digit
  // separators (') and the suffixes u, l, ll in any valid combination; or a
  // floating one (readFloat).
  readNumber() {
    const s = this.source;
    const start = this.pos;
    // The common case first: a few decimal digits and nothing after them.
    let end = start;
    while (end < s.length && isDigitCode(s.charCodeAt(end)) && end - start < 15) end += 1;
    if (end < s.length ? !isNamePartCode(s.charCodeAt(end)) && s.charCodeAt(end) !== 46 && s.charCodeAt(end) !== 39 : true) {
      if (s.charCodeAt(start) !== 48 || end - start === 1) {
        this.pos = end;
        return { type: 'number', value: BigInt(s.slice(start, end)), decimal: true, unsigned: false, longs: 0, pos: start };
      }
    }
    NUMBER.lastIndex = start;
    const text = NUMBER.exec(s)?.[0] ?? '';
    end = start + text.length;
    const next = s[end] ?? '';
    const hex = text.length > 1 && (text[1] === 'x' || text[1] === 'X');
    if (next === '.' || (!hex && (next === 'e' || next === 'E')) || (hex && (next === 'p' || next === 'P')) || text === '') {
      return this.readFloat();
    }
    INTEGER_SUFFIX.lastIndex = end;
    const suffix = INTEGER_SUFFIX.exec(s)[0];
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

  // A floating constant: decimal (1.5, .5, 1e-3) or hexadecimal (0x1p-3),
  // with a suffix (f, l, the _FloatN ones, d for decimal floating types, or
  // any other the compiler knows: bf16, i; constant expressions refuse
  // those, but a function body passed over may hold them). Its value is the
  // nearest double.
  readFloat() {
    const s = this.source;
    const start = this.pos;
    FLOAT.lastIndex = start;
    const match = FLOAT.exec(s);
    if (match === null) this.raise(start, `invalid floating constant '${s.slice(start, start + 2)}'`);
    const [text, hexBody] = match;
    let end = start + text.length;
    FLOAT_SUFFIX.lastIndex = end;
    end += FLOAT_SUFFIX.exec(s)[0].length;
    while (isNamePart(s[end] ?? '')) end += 1;
    const suffix = s.slice(start + text.length, end);
    const digits = text.replace(/'/g, '');
    let value;
    if (hexBody === undefined) {
      value = Number(digits);
    } else {
      const [, whole, fraction = '', exponent] = /^0[xX]([0-9A-Fa-f]*)\.?([0-9A-Fa-f]*)[pP]([+-]?[0-9]+)$/.exec(digits);
      const mantissa = whole + fraction;
      value = mantissa === '' ? 0 : Number(BigInt(`0x${mantissa}`)) * 2 ** (Number(exponent) - 4 * fraction.length);
    }
    this.pos = end;
    return { type: 'float', value, suffix, nonzero: /[1-9A-Fa-f]/.test(hexBody ?? digits.replace(/[eE].*$/, '')), pos: start };
  }

  // One escape sequence or character at this.pos inside quotes, which
  // open at `from`; returns its code point.
  readQuotedChar(quote, from) {
    const s = this.source;
    const start = this.pos;
    const c = s[start];
    if (c === undefined || c === '\n') this.raise(start, quote === "'" ? 'unterminated character constant' : 'unterminated string', from);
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
    return this.raise(start, `unknown escape sequence '\\${e}'`, from);
  }

  readChar() {
    const start = this.pos;
    this.pos += 1;
    if (this.source[this.pos] === "'") this.raise(start, 'empty character constant');
    const code = this.readQuotedChar("'", start);
    if (this.source[this.pos] !== "'") this.raise(start, 'character constants hold one character');
    this.pos += 1;
    if (code > 0xff) this.raise(start, 'character constant does not fit in a char');
    // A plain char constant has type int and the value of a (signed) char.
    return { type: 'char', value: BigInt(code), pos: start };
  }

  // A string literal: `value` is its source text, `text` what it holds.
  readString() {
    const start = this.pos;
    this.pos += 1;
    let text = '';
    while (this.source[this.pos] !== '"') text += String.fromCodePoint(this.readQuotedChar('"', start));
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

// All tokens of `source` at once, directives among them.
function tokenize(source) {
  return new Tokenizer(source).tokenize();
}

module.exports = { Tokenizer, tokenize, syntaxError, describeToken, fatalErrors, newlines, countBelow, reasonOf };

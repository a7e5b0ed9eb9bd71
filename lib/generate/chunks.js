'use strict';
// Splits what `cc -E -dD -C` writes into its pieces, in order: directives
// (`#define`, `#undef`, the rest) and top-level declarations, each with the
// header file and line it came from (from the line markers) and, for a
// declaration, the comment written directly before it. A declaration ends
// at a `;` outside parentheses and braces, or at the `}` closing a
// function's body. Comments are taken out of the declaration text (which
// the parser reads without them), and its whitespace collapsed.

// `# 12 "file" flags`: what the preprocessor writes where a file starts or
// resumes; -dD's `#define` and `#undef` lines; any other directive.
const MARKER = /^#\s*(?:line\s+)?(\d+)\s+"((?:[^"\\]|\\.)*)"/;
const DEFINE = /^#\s*define\s+([A-Za-z_]\w*)/;
const UNDEF = /^#\s*undef\s+([A-Za-z_]\w*)/;

// Words before a parenthesis that do not make a declarator a function's.
const NOT_DECLARATOR = new Set([
  '__attribute__', '__attribute', '__declspec', '_Alignas', 'alignas', '__asm__', '__asm', 'asm',
  '__typeof__', '__typeof', 'typeof', '_Static_assert', 'static_assert', '__alignof__', '_Alignof', 'sizeof',
]);

// The text of a comment without its markers and the `*` or `**` that
// starts each of its lines.
function commentText(comment) {
  const lines = comment.startsWith('//')
    ? comment.split('\n').map((line) => line.replace(/^\s*\/\/\/? ?/, ''))
    : comment.slice(2, -2).replace(/^\*/, '').split('\n').map((line) => line.replace(/^\s*\*+ ?/, ''));
  const trimmed = lines.map((line) => line.replace(/\s+$/, ''));
  if (trimmed.length) trimmed[0] = trimmed[0].trimStart();
  while (trimmed.length && trimmed[0] === '') trimmed.shift();
  while (trimmed.length && trimmed[trimmed.length - 1] === '') trimmed.pop();
  return trimmed.join('\n');
}

function unquote(file) {
  return file.replace(/\\(.)/g, '$1');
}

// { directives and declarations } of `text`, as
//   { kind: 'define', name, text (the line), file, line }
//   { kind: 'undef', name, file, line }
//   { kind: 'directive', text, file, line }
//   { kind: 'declaration', text, comment, file, line }
function splitPreprocessed(text) {
  const pieces = [];
  let file = '<stdin>';
  let line = 1;
  let i = 0;
  const n = text.length;
  // The declaration being read.
  let parts = [];
  let start = null; // { file, line } of its first character
  let comment = null; // the comment before it
  let lastComment = null; // the last comment seen since the last declaration ended
  let depth = 0;
  let sawDeclarator = false;
  let sawEquals = false;
  let body = false; // inside a function's body
  let lastWord = '';
  let atLineStart = true;

  const end = () => {
    const declaration = parts.join('').replace(/\s+/g, ' ').trim();
    if (declaration !== '' && declaration !== ';') {
      pieces.push({ kind: 'declaration', text: declaration, comment, file: start.file, line: start.line });
    }
    parts = [];
    start = null;
    comment = null;
    lastComment = null;
    depth = 0;
    sawDeclarator = false;
    sawEquals = false;
    body = false;
    lastWord = '';
  };

  while (i < n) {
    const c = text[i];
    if (c === '\n') {
      parts.push(' ');
      line++;
      i++;
      atLineStart = true;
      continue;
    }
    if (atLineStart && (c === ' ' || c === '\t')) {
      i++;
      continue;
    }
    if (atLineStart && c === '#') {
      let stop = text.indexOf('\n', i);
      if (stop === -1) stop = n;
      // A directive may continue over escaped newlines.
      while (text[stop - 1] === '\\' && stop < n) {
        const next = text.indexOf('\n', stop + 1);
        stop = next === -1 ? n : next;
      }
      const directive = text.slice(i, stop);
      const lines = directive.split('\n').length;
      const marker = MARKER.exec(directive);
      if (marker) {
        line = Number(marker[1]);
        file = unquote(marker[2]);
        i = stop + 1;
        atLineStart = true;
        continue;
      }
      const where = { file, line };
      const define = DEFINE.exec(directive);
      const undef = UNDEF.exec(directive);
      if (define) {
        pieces.push({ kind: 'define', name: define[1], text: directive, ...where });
      } else if (undef) {
        pieces.push({ kind: 'undef', name: undef[1], ...where });
      } else {
        pieces.push({ kind: 'directive', text: directive, ...where });
      }
      line += lines;
      i = stop + 1;
      atLineStart = true;
      continue;
    }
    atLineStart = false;
    if (c === '/' && text[i + 1] === '*') {
      let stop = text.indexOf('*/', i + 2);
      stop = stop === -1 ? n : stop + 2;
      const raw = text.slice(i, stop);
      line += raw.split('\n').length - 1;
      if (start === null) lastComment = raw;
      parts.push(' ');
      i = stop;
      continue;
    }
    if (c === '/' && text[i + 1] === '/') {
      let stop = text.indexOf('\n', i);
      if (stop === -1) stop = n;
      const raw = text.slice(i, stop);
      // Consecutive line comments make one comment.
      if (start === null) lastComment = lastComment?.startsWith('//') ? `${lastComment}\n${raw}` : raw;
      i = stop;
      continue;
    }
    if (c === ' ' || c === '\t' || c === '\r' || c === '\f' || c === '\v') {
      parts.push(' ');
      i++;
      continue;
    }
    if (start === null) {
      start = { file, line };
      comment = lastComment === null ? null : commentText(lastComment);
    }
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < n && text[j] !== c && text[j] !== '\n') j += text[j] === '\\' ? 2 : 1;
      parts.push(text.slice(i, j + 1));
      i = j + 1;
      lastWord = '';
      continue;
    }
    if (/[A-Za-z_]/.test(c)) {
      let j = i + 1;
      while (j < n && /\w/.test(text[j])) j++;
      lastWord = text.slice(i, j);
      parts.push(lastWord);
      i = j;
      continue;
    }
    parts.push(c);
    i++;
    if (c === '(' || c === '[' || c === '{') {
      if (depth === 0 && c === '(' && !NOT_DECLARATOR.has(lastWord)) sawDeclarator = true;
      if (depth === 0 && c === '{' && sawDeclarator && !sawEquals) body = true;
      depth++;
    } else if (c === ')' || c === ']' || c === '}') {
      depth = Math.max(0, depth - 1);
      if (depth === 0 && c === '}' && body) end();
    } else if (c === '=' && depth === 0) {
      sawEquals = true;
    } else if (c === ';' && depth === 0) {
      end();
    }
    lastWord = '';
  }
  end();
  return pieces;
}

module.exports = { splitPreprocessed, commentText };

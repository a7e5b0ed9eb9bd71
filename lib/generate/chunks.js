'use strict';
// Splits what `cc -E -dD -C` writes into its pieces, in order: directives
// (`#define`, `#undef`, the rest) and top-level declarations, each with the
// header file and line it came from (from the line markers) and, for a
// declaration, the comment written directly before it. A declaration ends
// at a `;` outside parentheses and braces, or at the `}` closing a
// function's body. Comments are taken out of the declaration text (which
// the parser reads without them), and its whitespace collapsed. A comment
// that starts on the line where a declaration (or a member of a struct or
// union) ended, after it, is that one's when it has none before it; the
// comments of members are kept by member name.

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
//   { kind: 'declaration', text, comment, members (Map name -> comment), file, line }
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
  let braces = 0; // of depth, how many are braces
  let members = new Map(); // member name -> comment
  let memberStart = 0; // where in parts the member being read starts
  let memberComment = null; // the comment before it
  let lastMember = null; // { name, line } of the member that ended last
  let lastDeclaration = null; // { piece, line } of the declaration that ended last
  let sawDeclarator = false;
  let sawEquals = false;
  let body = false; // inside a function's body
  let lastWord = '';
  let atLineStart = true;

  const end = () => {
    const declaration = parts.join('').replace(/\s+/g, ' ').trim();
    if (declaration !== '' && declaration !== ';') {
      const piece = { kind: 'declaration', text: declaration, comment, members, file: start.file, line: start.line };
      pieces.push(piece);
      lastDeclaration = { piece, line };
    }
    parts = [];
    braces = 0;
    members = new Map();
    memberComment = null;
    lastMember = null;
    start = null;
    comment = null;
    lastComment = null;
    depth = 0;
    sawDeclarator = false;
    sawEquals = false;
    body = false;
    lastWord = '';
  };

  // A comment starting on line `at`: the one after what ended on that line,
  // else the one before what comes next. Consecutive line comments make one.
  const comments = (raw, at) => {
    if (start === null) {
      if (lastDeclaration?.line === at && lastDeclaration.piece.comment === null) {
        lastDeclaration.piece.comment = commentText(raw);
      } else {
        lastComment = raw.startsWith('//') && lastComment?.startsWith('//') ? `${lastComment}\n${raw}` : raw;
      }
    } else if (braces > 0) {
      if (lastMember?.line === at && !members.has(lastMember.name)) members.set(lastMember.name, commentText(raw));
      else memberComment = raw.startsWith('//') && memberComment?.startsWith('//') ? `${memberComment}\n${raw}` : raw;
    }
  };
  // A member ended (its `;`): its name, the last one of its text.
  const memberEnded = () => {
    const member = parts.slice(memberStart, -1).join('')
      .replace(/__attribute__\s*\(\(.*\)\)/g, '').replace(/\[[^\]]*\]/g, '').replace(/:\s*\w+\s*$/, '');
    const words = member.match(/[A-Za-z_]\w*/g);
    const name = words?.[words.length - 1];
    if (name !== undefined) {
      if (memberComment !== null && !members.has(name)) members.set(name, commentText(memberComment));
      lastMember = { name, line };
    }
    memberComment = null;
    memberStart = parts.length;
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
      comments(raw, line);
      line += raw.split('\n').length - 1;
      parts.push(' ');
      i = stop;
      continue;
    }
    if (c === '/' && text[i + 1] === '/') {
      let stop = text.indexOf('\n', i);
      if (stop === -1) stop = n;
      comments(text.slice(i, stop), line);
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
      if (c === '{') {
        braces++;
        memberStart = parts.length;
        memberComment = null;
      }
    } else if (c === ')' || c === ']' || c === '}') {
      depth = Math.max(0, depth - 1);
      if (c === '}') braces = Math.max(0, braces - 1);
      if (depth === 0 && c === '}' && body) end();
    } else if (c === '=' && depth === 0) {
      sawEquals = true;
    } else if (c === ';' && depth === 0) {
      end();
    } else if (c === ';' && braces > 0 && depth === braces && !body) {
      memberEnded();
    }
    lastWord = '';
  }
  end();
  return pieces;
}

module.exports = { splitPreprocessed, commentText };

#!/usr/bin/env node
'use strict';
// The README examples that the install checks and the test suite run: the
// first ```js block after a line holding MARKER (an HTML comment), and the
// results its comments promise, the text after `//` on each line that calls
// console.log.
//
//   node readme-example.js README.md MARKER SCRIPT EXPECTED
//
// writes the block into SCRIPT and the results, one a line, into EXPECTED.
// Exits 3 when README.md has no MARKER line, and 1 when the block or its
// promised results are missing.
const fs = require('node:fs');

// The results that lines of example code promise: the text after `//` on
// each line that calls console.log.
function promisedResults(codeLines) {
  return codeLines.map((line) => /console\.log\(.*\/\/\s*(.+?)\s*$/.exec(line))
    .filter(Boolean).map((m) => m[1]);
}

// { code, results } for MARKER in `text`, or null when there is no MARKER.
// Throws when the block or its results are missing.
function readmeExample(text, marker) {
  const lines = text.split(/\r?\n/);
  const at = lines.findIndex((line) => line.trim() === marker);
  if (at < 0) return null;
  const open = lines.findIndex((line, i) => i > at && /^```js\s*$/.test(line));
  const close = lines.findIndex((line, i) => i > open && /^```\s*$/.test(line));
  if (open < 0 || close < 0) throw new Error(`no \`\`\`js block after ${marker}`);
  const code = lines.slice(open + 1, close);
  const results = promisedResults(code);
  if (results.length === 0) throw new Error(`the block after ${marker} promises no result (console.log(...); // result)`);
  return { code: `${code.join('\n')}\n`, results };
}

function main() {
  const [readme, marker, script, expected] = process.argv.slice(2);
  let example;
  try {
    example = readmeExample(fs.readFileSync(readme, 'utf8'), marker);
  } catch (error) {
    console.error(`${readme}: ${error.message}`);
    process.exit(1);
  }
  if (!example) process.exit(3);
  fs.writeFileSync(script, example.code);
  fs.writeFileSync(expected, `${example.results.join('\n')}\n`);
}

if (require.main === module) main();

module.exports = { readmeExample, promisedResults };

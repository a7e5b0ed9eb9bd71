#!/usr/bin/env node
'use strict';
// Writes out a README example for the install checks:
//
//   node readme-example.js README.md MARKER SCRIPT EXPECTED
//
// takes the first ```js block after the line MARKER (an HTML comment) into
// SCRIPT, and into EXPECTED the results its comments promise: the text after
// `//` on each line that calls console.log, one a line. Exits 3 when README.md
// has no MARKER line, and 1 when the block or its promised results are missing.
const fs = require('node:fs');

const [readme, marker, script, expected] = process.argv.slice(2);
const lines = fs.readFileSync(readme, 'utf8').split(/\r?\n/);
const at = lines.findIndex((line) => line.trim() === marker);
if (at < 0) process.exit(3);
const open = lines.findIndex((line, i) => i > at && /^```js\s*$/.test(line));
const close = lines.findIndex((line, i) => i > open && /^```\s*$/.test(line));
if (open < 0 || close < 0) {
  console.error(`${readme}: no \`\`\`js block after ${marker}`);
  process.exit(1);
}
const code = lines.slice(open + 1, close);
const results = code.map((line) => /console\.log\(.*\/\/\s*(.+?)\s*$/.exec(line)).filter(Boolean).map((m) => m[1]);
if (results.length === 0) {
  console.error(`${readme}: the block after ${marker} promises no result (console.log(...); // result)`);
  process.exit(1);
}
fs.writeFileSync(script, `${code.join('\n')}\n`);
fs.writeFileSync(expected, `${results.join('\n')}\n`);

'use strict';
// The README's JavaScript examples, run one by one in their own process, each
// `console.log(...); // → text` line checked against what it prints.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { deepBindSkip } = require('../support/deep-bind');

const root = path.join(__dirname, '..', '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');

// Every ```js block with the line it starts on.
function blocks(text) {
  const found = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].trim() !== '```js') continue;
    const start = i + 1;
    while (++i < lines.length && lines[i].trim() !== '```');
    found.push({ line: start + 1, code: lines.slice(start, i) });
  }
  return found;
}

const CHECKED = /^(\s*)console\.log\((.*)\);\s*\/\/ → (.*)$/;

// The block as a program whose checked lines compare util.inspect of the
// logged values with the stated text, and print them as the example does.
function program({ line, code }) {
  const body = code.map((text, i) => {
    const match = CHECKED.exec(text);
    if (!match) return text;
    const [, indent, args, expected] = match;
    return `${indent}__check([${args}], ${JSON.stringify(expected)}, ${line + i});`;
  });
  return [
    "const __util = require('node:util');",
    'function __check(values, expected, line) {',
    "  const shown = values.map((v) => __util.inspect(v)).join(' ');",
    "  if (shown !== expected) throw new Error(`README line ${line}: printed ${shown}, the README says ${expected}`);",
    '  console.log(...values);',
    '}',
    ...body,
  ].join('\n');
}

const examples = blocks(readme);
const dir = path.join(root, 'build', 'readme-examples');

test('the README has runnable examples, each checking what it prints', () => {
  assert.ok(examples.length > 0);
  for (const example of examples) {
    assert.ok(example.code.some((text) => CHECKED.test(text)), `README line ${example.line} checks nothing`);
  }
});

const linuxOnly = process.platform !== 'linux' && 'the examples name Linux libraries';

test('the README examples run and print what they say', { skip: linuxOnly }, async (t) => {
  fs.mkdirSync(dir, { recursive: true });
  for (const example of examples) {
    const deepBinds = example.code.some((text) => text.includes('deepBind: true'));
    await t.test(`README line ${example.line}`, { skip: deepBinds && deepBindSkip() }, () => {
      // Inside the package, so that require('vantrel') finds this checkout.
      const file = path.join(dir, `line-${example.line}.js`);
      fs.writeFileSync(file, program(example));
      const run = spawnSync(process.execPath, [file], { encoding: 'utf8', timeout: 20000 });
      assert.equal(run.status, 0, `README line ${example.line}:\n${run.stderr}`);
    });
  }
});

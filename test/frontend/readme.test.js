'use strict';
// The README's JavaScript examples, each run in its own process: what it
// prints must be what the comments on its console.log lines say, line by
// line (the rule the install checks apply to the examples they run).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { deepBindSkip } = require('../support/deep-bind');
const { childNodeCommand } = require('../support/child');
const { promisedResults } = require('../../.ci/lib/readme-example');
const { main: vantrelGenerate } = require('../../lib/generate');
const { toolEnvironment } = require('../support/tool-environment');

const root = path.join(__dirname, '..', '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');

// Every ```js block: the line it starts on, its code, the results its
// console.log lines promise, and the `npx vantrel generate` commands of a
// ```sh block between it and the block before (what it requires).
function examples(text) {
  const found = [];
  const lines = text.split('\n');
  let commands = [];
  for (let i = 0; i < lines.length; i++) {
    const fence = lines[i].trim();
    if (fence === '```sh') {
      while (++i < lines.length && lines[i].trim() !== '```') {
        if (lines[i].startsWith('npx vantrel generate ')) commands.push(lines[i]);
      }
      continue;
    }
    if (fence !== '```js') continue;
    const start = i + 1;
    while (++i < lines.length && lines[i].trim() !== '```');
    const code = lines.slice(start, i);
    found.push({ line: start + 1, code: code.join('\n'), results: promisedResults(code), commands });
    commands = [];
  }
  return found;
}

// The words of a command line as a POSIX shell splits them (single and
// double quotes; nothing is expanded).
const words = (line) => [...line.matchAll(/'([^']*)'|"([^"]*)"|(\S+)/g)].map((m) => m[1] ?? m[2] ?? m[3]);

// Runs `npx vantrel generate ...` in `cwd` (in this process, the compiler
// without the sanitizer runtime): undefined, or why the example cannot run
// here (a header or library not installed).
function generateFor(line, cwd) {
  const [, , , ...args] = words(line);
  const at = (file) => (path.isAbsolute(file) ? file : path.join(cwd, file));
  const o = args.indexOf('-o');
  if (o >= 0) args[o + 1] = at(args[o + 1]);
  let stderr = '';
  const status = vantrelGenerate([...args, '--quiet'], { err: { write: (s) => { stderr += s; } }, env: toolEnvironment() });
  if (status === 1 && /not found: install|cannot be opened/.test(stderr)) return stderr.trim();
  assert.equal(status, 0, `${line}\n${stderr}`);
  return undefined;
}

const all = examples(readme);

// The README shows what Node prints. Bun and Deno print the strings inside
// an array or object in double quotes, and Bun spreads an object over
// lines with a comma after its last member: under them, output and
// promise are compared as one text, with those differences taken out.
const otherRuntime = process.versions.bun !== undefined || process.versions.deno !== undefined;
const printed = (lines) => (otherRuntime
  ? lines.join('\n').replaceAll('"', "'").replace(/,\s*([}\]])/g, ' $1').replace(/\s+/g, ' ')
  : lines);
const dir = path.join(root, 'build', 'readme-examples');

test('every README example promises what it prints', () => {
  assert.ok(all.length > 0);
  for (const example of all) assert.ok(example.results.length > 0, `README line ${example.line} promises nothing`);
});

const linuxOnly = process.platform !== 'linux' && 'the examples name Linux libraries';

test('the README examples run and print what they say', { skip: linuxOnly }, async (t) => {
  fs.mkdirSync(dir, { recursive: true });
  for (const example of all) {
    const deepBinds = example.code.includes('deepBind: true');
    await t.test(`README line ${example.line}`, { skip: deepBinds && deepBindSkip() }, (st) => {
      // Inside the package, so that require('vantrel') finds this checkout.
      const file = path.join(dir, `line-${example.line}.js`);
      fs.writeFileSync(file, example.code);
      for (const command of example.commands) {
        const missing = generateFor(command, dir);
        if (missing !== undefined) return st.skip(missing);
      }
      const [command, ...launch] = childNodeCommand();
      const run = spawnSync(command, [...launch, file], { encoding: 'utf8', timeout: 20000 });
      assert.equal(run.status, 0, `README line ${example.line}:\n${run.stderr}`);
      assert.deepEqual(printed(run.stdout.trimEnd().split('\n')), printed(example.results), `README line ${example.line}`);
    });
  }
});

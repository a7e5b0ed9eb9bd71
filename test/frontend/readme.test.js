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

const root = path.join(__dirname, '..', '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');

// Every ```js block: the line it starts on, its code, and the results its
// console.log lines promise.
function examples(text) {
  const found = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].trim() !== '```js') continue;
    const start = i + 1;
    while (++i < lines.length && lines[i].trim() !== '```');
    const code = lines.slice(start, i);
    found.push({ line: start + 1, code: code.join('\n'), results: promisedResults(code) });
  }
  return found;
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
    await t.test(`README line ${example.line}`, { skip: deepBinds && deepBindSkip() }, () => {
      // Inside the package, so that require('vantrel') finds this checkout.
      const file = path.join(dir, `line-${example.line}.js`);
      fs.writeFileSync(file, example.code);
      const [command, ...launch] = childNodeCommand();
      const run = spawnSync(command, [...launch, file], { encoding: 'utf8', timeout: 20000 });
      assert.equal(run.status, 0, `README line ${example.line}:\n${run.stderr}`);
      assert.deepEqual(printed(run.stdout.trimEnd().split('\n')), printed(example.results), `README line ${example.line}`);
    });
  }
});

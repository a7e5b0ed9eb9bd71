'use strict';
// The front end's layers: every file of lib/ requires files of its own
// layer or of those below it, none requires its way back to itself, and
// every require() is at the top of its file (none is put off to break a
// cycle). Read from the source text, as the module loader would follow it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const lib = path.join(__dirname, '..', 'lib');

// From the bottom up; a folder or file of lib/ per entry.
const LAYERS = [
  ['generated.js', 'prebuilds.js', 'load-addon.js', 'bindings.js', 'value-errors.js'],
  ['types'],
  ['declare'],
  ['memory'],
  ['ffi'],
  ['callback'],
  ['call'],
  ['library.js'],
  ['declarations.js'],
  ['index.js'],
  ['generate'],
];

function filesOf(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return filesOf(full);
    return entry.name.endsWith('.js') ? [full] : [];
  });
}

function layerOf(file) {
  const first = path.relative(lib, file).split(path.sep)[0];
  const index = LAYERS.findIndex((names) => names.includes(first));
  assert.notEqual(index, -1, `${path.relative(lib, file)} belongs to no layer`);
  return index;
}

// Each file's requires of other files of lib/, with whether each stands at
// the top level of the file (not indented into a function).
function requiresOf(file) {
  const found = [];
  const source = fs.readFileSync(file, 'utf8');
  for (const line of source.split('\n')) {
    for (const match of line.matchAll(/require\('(\.[^']*)'\)/g)) {
      let target = path.resolve(path.dirname(file), match[1]);
      if (fs.existsSync(target) && fs.statSync(target).isDirectory()) target = path.join(target, 'index.js');
      else if (!target.endsWith('.js')) target += '.js';
      if (target.startsWith(lib + path.sep)) found.push({ target, topLevel: /^\S/.test(line) });
    }
  }
  return found;
}

const graph = new Map(filesOf(lib).map((file) => [file, requiresOf(file)]));
const name = (file) => path.relative(lib, file);

test('each file of lib/ requires only its own layer and those below, at the top of the file', () => {
  for (const [file, requires] of graph) {
    for (const { target, topLevel } of requires) {
      assert.ok(graph.has(target), `${name(file)} requires ${name(target)}, which is not there`);
      assert.ok(layerOf(target) <= layerOf(file), `${name(file)} requires ${name(target)}, a layer above it`);
      assert.ok(topLevel, `${name(file)} requires ${name(target)} inside a function`);
    }
  }
});

test('no file of lib/ requires its way back to itself', () => {
  const state = new Map(); // file -> 'open' while on the path, 'done' after
  const visit = (file, trail) => {
    if (state.get(file) === 'done') return;
    const cycle = [...trail.slice(trail.indexOf(file)), file];
    assert.notEqual(state.get(file), 'open', `a require cycle: ${cycle.map(name).join(' -> ')}`);
    state.set(file, 'open');
    for (const { target } of graph.get(file)) visit(target, [...trail, file]);
    state.set(file, 'done');
  };
  for (const file of graph.keys()) visit(file, []);
});

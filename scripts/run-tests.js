#!/usr/bin/env node
'use strict';
// Runs every test/**/*.test.js with Node's test runner. Extra arguments go
// to `node --test` (for instance --test-name-pattern).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');

function testFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'fixture' ? [] : testFiles(full);
    return entry.name.endsWith('.test.js') ? [full] : [];
  }).sort();
}

const files = testFiles(path.join(root, 'test'));
const result = spawnSync(process.execPath,
  ['--test', '--test-reporter=spec', ...process.argv.slice(2), ...files],
  { stdio: 'inherit', cwd: root });
process.exit(result.status ?? 1);

#!/usr/bin/env node
'use strict';
// The vantrel command: `vantrel generate ...` writes a module and its types
// from a C header (see README.md, "Generated bindings").
const [command, ...args] = process.argv.slice(2);
if (command === 'generate') {
  process.exitCode = require('../lib/generate').main(args);
} else {
  process.stderr.write(`usage: vantrel generate <header> --library <name or path> -o <file.js> [options]\n${
    command === undefined || command === '--help' ? '' : `unknown command ${command}\n`}`);
  process.exitCode = command === '--help' ? 0 : 2;
}

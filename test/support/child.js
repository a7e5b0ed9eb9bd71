'use strict';
// Runs JavaScript in a child Node process with a time bound, for behaviour
// that may crash, hang or must end the process.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

// Resolves with { status, signal, stdout, stderr, timedOut }. `code` runs
// with `t` bound to test/support/ffi.js (which loads the addon), unless
// `support` is false. Never rejects on a child failure.
//
// Under Bun and Deno a file in the checkout's build directory runs the code
// as `-e` runs it in Node (a script at global scope, whose top-level
// bindings live as long as the process, with a require that starts at the
// root): both report an exception of `-e` code only after the loop may have
// run callbacks that were ready (Deno runs it inside a module), later than
// any exit event they emit.
let childFiles = 0;
function runChild(code, { args = [], env = {}, timeoutMs = 60000, support = true } = {}) {
  const prelude = support ? `const t = require(${JSON.stringify(path.join(__dirname, 'ffi.js'))});\n` : '';
  let source = ['-e', prelude + code];
  if (process.versions.deno !== undefined || process.versions.bun !== undefined) {
    const dir = path.join(root, 'build', 'children');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, `child-${process.pid}-${childFiles++}.cjs`);
    const evalFile = path.join(root, '[eval]');
    fs.writeFileSync(file, [
      `globalThis.require = require('node:module').createRequire(${JSON.stringify(evalFile)});`,
      `globalThis.__filename = ${JSON.stringify(evalFile)};`,
      `globalThis.__dirname = ${JSON.stringify(root)};`,
      `require('node:vm').runInThisContext(${JSON.stringify(prelude + code)}, { filename: '[eval]' });`,
    ].join('\n'));
    source = [file];
  }
  return new Promise((resolve, reject) => {
    const [command, ...launch] = childNodeCommand();
    const child = spawn(command, [...launch, ...args, ...source], {
      cwd: root,
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; child.kill('SIGKILL'); }, timeoutMs);
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr, timedOut });
    });
  });
}

// The command that starts a child Node: this Node itself, or, where the
// kernel cannot start it directly (an emulated arm64 node without
// binfmt_misc), VANTREL_CHILD_LAUNCHER followed by this Node.
function childNodeCommand() {
  const launcher = process.env.VANTREL_CHILD_LAUNCHER;
  return launcher ? [launcher, process.execPath] : [process.execPath];
}

// Multiplies loop counts of stress tests; an emulated target sets
// VANTREL_STRESS_SCALE below 1 to stay within its time budget.
function stressScale(count) {
  const scale = Number(process.env.VANTREL_STRESS_SCALE || 1);
  return Math.max(1, Math.round(count * (scale > 0 ? scale : 1)));
}

module.exports = { runChild, childNodeCommand, stressScale };

'use strict';
// Runs the system C preprocessor over a header, without a shell: the
// compiler is `CC` (a command, possibly with arguments, split on
// whitespace as make would: "ccache gcc", "clang --target=...") or the
// first of cc, gcc and clang on PATH, and every argument goes to it as one
// array element, so no header path, flag or CC value can run anything else.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

class ToolError extends Error {}

// The program found on PATH for `name`, or undefined.
function onPath(name, env) {
  if (name.includes('/') || name.includes('\\')) return fs.existsSync(name) ? name : undefined;
  const suffixes = process.platform === 'win32' ? ['.exe', '.cmd', ''] : [''];
  for (const dir of (env.PATH ?? '').split(path.delimiter)) {
    if (!dir) continue;
    for (const suffix of suffixes) {
      const file = path.join(dir, name + suffix);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        if (fs.statSync(file).isFile()) return file;
      } catch {
        // not here
      }
    }
  }
  return undefined;
}

// [program, ...arguments] of the compiler to run.
function compilerCommand(env = process.env) {
  if (env.CC !== undefined && env.CC.trim() !== '') {
    const [program, ...args] = env.CC.trim().split(/\s+/);
    if (onPath(program, env) === undefined) {
      throw new ToolError(`the C compiler "${program}" (from CC) is not found: install it or set CC to a C compiler (cc, gcc or clang)`);
    }
    return [program, ...args];
  }
  for (const name of ['cc', 'gcc', 'clang']) if (onPath(name, env) !== undefined) return [name];
  throw new ToolError('no C compiler found (cc, gcc or clang on PATH): install one (Debian: apt-get install gcc) or set CC; it is needed only to generate');
}

// The preprocessed text of `header` (a path, or a name the include path
// finds, as in #include <name>): `cc -E -dD -C`, keeping every macro and
// the comments. `options`: { includes, defines (NAME or NAME=value), std }.
function preprocess(header, { includes = [], defines = [], std, env = process.env } = {}) {
  const [program, ...ccArgs] = compilerCommand(env);
  const file = fs.existsSync(header) ? path.resolve(header) : undefined;
  const args = [...ccArgs, '-E', '-dD', '-C'];
  if (std !== undefined) args.push(`-std=${std}`);
  for (const dir of includes) args.push('-I', dir);
  for (const define of defines) args.push(`-D${define}`);
  // A header named like <zlib.h> is included from a one-line source on
  // stdin, so the include path finds it as the library's users do.
  args.push('-x', 'c', file ?? '-');
  const result = spawnSync(program, args, {
    input: file === undefined ? `#include <${header}>\n` : undefined,
    encoding: 'utf8',
    maxBuffer: 1 << 30,
    env,
    shell: false,
  });
  if (result.error) throw new ToolError(`cannot run the C compiler ${program}: ${result.error.message}`);
  if (result.status !== 0) {
    const message = (result.stderr ?? '').split('\n').find((line) => /error/.test(line)) ?? (result.stderr ?? '').trim();
    if (/No such file|not found/i.test(message) && file === undefined) {
      throw new ToolError(`header ${header} not found: install the library's development package (Debian: the -dev package; apt-file search ${path.basename(header)}) or give its directory with -I`);
    }
    throw new ToolError(`the preprocessor failed on ${header}: ${message}`);
  }
  return { text: result.stdout, compiler: [program, ...ccArgs].join(' ') };
}

module.exports = { preprocess, compilerCommand, ToolError };

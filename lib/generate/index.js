'use strict';
// `vantrel generate`: a header, preprocessed by the system compiler, read
// declaration by declaration, filtered by --only, and written as a module
// (the .js) and its types (the .d.ts). The module needs vantrel alone at
// run time; the compiler is needed only here.
const fs = require('node:fs');
const path = require('node:path');
const { declare } = require('../index');
const { Scope, parse } = require('../declare');
const { hostPlatform, platformNamed } = require('../types/platform');
const { preprocess, compilerCommand, ToolError } = require('./preprocess');
const { readPreprocessed } = require('./read');
const { nameTest, select, UsageError } = require('./select');
const { emit } = require('./emit');

const USAGE = `usage: vantrel generate <header> --library <name or path> -o <file.js>
       [-I dir]... [-D NAME[=value]]... [--std c11|gnu17|...] [--only <prefix or /regexp/>]...
       [--target linux-x64|linux-arm64|win32-x64|darwin-arm64|darwin-x64] [--strict] [--quiet]`;

// The options of the command line `args` (after "generate").
function parseArguments(args) {
  const options = { includes: [], defines: [], only: [], strict: false, quiet: false };
  const value = (i, flag) => {
    if (i + 1 >= args.length) throw new UsageError(`${flag} needs a value`);
    return args[i + 1];
  };
  for (let i = 0; i < args.length; i++) {
    const arg = args[i];
    const joined = /^-([ID])(.+)$/.exec(arg);
    if (joined) {
      options[joined[1] === 'I' ? 'includes' : 'defines'].push(joined[2]);
      continue;
    }
    switch (arg) {
      case '-I': options.includes.push(value(i, arg)); i++; break;
      case '-D': options.defines.push(value(i, arg)); i++; break;
      case '--library': options.library = value(i, arg); i++; break;
      case '-o': case '--output': options.output = value(i, arg); i++; break;
      case '--std': options.std = value(i, arg); i++; break;
      case '--only': options.only.push(value(i, arg)); i++; break;
      case '--target': options.target = value(i, arg); i++; break;
      case '--strict': options.strict = true; break;
      case '--quiet': options.quiet = true; break;
      default:
        if (arg.startsWith('-')) throw new UsageError(`unknown option ${arg}`);
        if (options.header !== undefined) throw new UsageError(`one header only (got ${options.header} and ${arg})`);
        options.header = arg;
    }
  }
  if (options.header === undefined) throw new UsageError('no header given');
  if (options.library === undefined) throw new UsageError('no --library given');
  if (options.output === undefined) throw new UsageError('no -o given');
  if (!options.output.endsWith('.js')) throw new UsageError(`-o ${options.output}: the output must be a .js file (its .d.ts is written beside it)`);
  if (options.std !== undefined && !/^(?:c|gnu)(?:89|90|99|9x|11|1x|17|18|2x|23)$/.test(options.std)) {
    throw new UsageError(`--std ${options.std}: expected a C dialect such as c11 or gnu17`);
  }
  for (const define of options.defines) {
    if (!/^[A-Za-z_]\w*(?:=.*)?$/s.test(define)) throw new UsageError(`-D ${define}: expected NAME or NAME=value`);
  }
  return options;
}

// Checks that `library` opens here (only for the running platform).
function checkLibrary(library) {
  try {
    declare('').open(library).close();
  } catch (error) {
    const how = /[\\/]/.test(library)
      ? 'check the path'
      : "install the library's package, or give its path with --library";
    throw new ToolError(`library ${library} cannot be opened (${error.message.split('\n')[0]}): ${how}`);
  }
}

// The module for `options` (parseArguments'): { js, dts, report } where
// report = { leftOut, passedOver, counts, timings }.
function generate(options) {
  const started = process.hrtime.bigint();
  const platform = options.target === undefined ? hostPlatform() : platformNamed(options.target, '--target');
  const accepts = nameTest(options.only);
  // The compiler first: without one nothing else can be told.
  compilerCommand(options.env);
  // A relative path names the library from the module's directory.
  const relative = /[\\/]/.test(options.library) && !path.isAbsolute(options.library) && options.output !== undefined;
  const library = relative ? path.relative(path.dirname(path.resolve(options.output)), path.resolve(options.library)) : options.library;
  if (platform === hostPlatform()) checkLibrary(relative ? path.resolve(options.library) : library);
  const { text } = preprocess(options.header, options);
  const preprocessed = process.hrtime.bigint();
  const read = readPreprocessed(text, { platform });
  const kept = select(read, accepts);
  if (accepts !== undefined && kept.declarations.length === 0 && kept.macros.size === 0 && kept.leftOut.length === 0) {
    throw new UsageError(`--only ${options.only.join(' --only ')} accepts no name ${options.header} declares`);
  }
  const { js, dts, source, counts } = emit(kept, read.scope, {
    header: path.basename(options.header), library, target: platform.name, beside: relative,
  });
  // What the module declares must declare as one text, as it will at run time.
  parse(source, new Scope([], { platform }));
  const done = process.hrtime.bigint();
  return {
    js,
    dts,
    report: {
      leftOut: kept.leftOut,
      passedOver: read.passedOver,
      counts: { ...counts, declarations: kept.declarations.length },
      timings: { preprocess: Number(preprocessed - started) / 1e6, total: Number(done - started) / 1e6 },
    },
  };
}

// The command: returns the exit status; messages go to `out` and `err`.
// `env`: the environment the compiler runs in (and CC is read from).
function main(args, { out = process.stdout, err = process.stderr, env = process.env } = {}) {
  if (args.includes('--help') || args.includes('-h')) {
    out.write(`${USAGE}\n`);
    return 0;
  }
  let options;
  try {
    options = { ...parseArguments(args), env };
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    err.write(`vantrel generate: ${error.message}\n${USAGE}\n`);
    return 2;
  }
  let result;
  try {
    result = generate(options);
  } catch (error) {
    if (!(error instanceof ToolError || error instanceof UsageError || error instanceof TypeError)) throw error;
    err.write(`vantrel generate: ${error.message}\n`);
    return 1;
  }
  const { js, dts, report } = result;
  const output = path.resolve(options.output);
  fs.writeFileSync(output, js);
  fs.writeFileSync(output.replace(/\.js$/, '.d.ts'), dts);
  for (const entry of report.leftOut) {
    err.write(`${entry.file}:${entry.line}: left out${entry.name ? ` ${entry.name}` : ''}: ${entry.reason}\n`);
  }
  const c = report.counts;
  if (!options.quiet) {
    out.write(`vantrel generate: ${options.output}: ${c.functions} functions, ${c.variables} variables, ${c.records} records, `
      + `${c.enums} enums, ${c.constants} constants; ${report.leftOut.length} declarations left out; `
      + `${report.passedOver.length} macros passed over (${Math.round(report.timings.total)} ms)\n`);
  }
  return options.strict && report.leftOut.length > 0 ? 1 : 0;
}

module.exports = { main, generate, parseArguments };

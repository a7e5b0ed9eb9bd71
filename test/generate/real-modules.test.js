'use strict';
// `vantrel generate` on real libraries (test/support/generated-modules.js):
// each module is generated from the installed header, loaded, called for
// real, and its .d.ts compiled with a strict TypeScript program, while a
// call with a wrong argument type must fail to compile. What the parser
// leaves out of each library's own declarations is listed with its
// position (as a diagnostic of the test), not skipped silently.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { generate } = require('../../lib/generate');
const headers = require('../support/real-headers');
const { MODULES } = require('../support/generated-modules');
const { toolEnvironment } = require('../support/tool-environment');

const root = path.join(__dirname, '..', '..');
// Inside the package, so that the modules' require('vantrel') (and the
// TypeScript programs' import) find this checkout.
const dir = path.join(root, 'build', 'generated-modules');

const tools = headers.toolsMissing();
const skipOf = (module) => tools ?? headers.headerMissing(headers.HEADERS.find((h) => h.name === module.package));

const generated = new Map(); // name -> the module's .js path

for (const module of MODULES) {
  test(`generate ${module.name} from ${module.header}: loads and calls ${module.library}`, { skip: skipOf(module) }, (t) => {
    fs.mkdirSync(dir, { recursive: true });
    const { js, dts, report } = generate({
      header: module.header,
      library: module.library,
      only: module.only,
      includes: module.includes?.() ?? [],
      defines: [],
      env: toolEnvironment(),
    });
    const file = path.join(dir, `${module.name}.js`);
    fs.writeFileSync(file, js);
    fs.writeFileSync(file.replace(/\.js$/, '.d.ts'), dts);
    generated.set(module.name, file);

    const c = report.counts;
    t.diagnostic(`${module.name}: ${c.functions} functions, ${c.variables} variables, ${c.records} records, ${c.enums} enums, `
      + `${c.constants} constants; ${report.leftOut.length} of its declarations left out`);
    for (const entry of report.leftOut) {
      t.diagnostic(`left out ${entry.file}:${entry.line} ${entry.name}: ${entry.reason}`);
      assert.ok(entry.file && Number.isInteger(entry.line) && entry.reason, `${entry.name}: a position and a reason`);
    }
    // Every left-out declaration is the library's own: --only keeps glibc's out of the list.
    const accepted = module.only.map((o) => (o.startsWith('/') ? new RegExp(o.slice(1, -1)) : { test: (n) => n.startsWith(o) }));
    for (const entry of report.leftOut) assert.ok(accepted.some((a) => a.test(entry.name)), `${entry.name} is not ${module.name}'s`);

    const loaded = require(file);
    for (const name of module.uses) {
      const typed = new RegExp(`^  ${name}: Bound<|^export (?:interface|type|declare const) ${name}\\b`, 'm');
      assert.match(dts, typed, `${name} is typed in ${module.name}.d.ts`);
    }
    // None of glibc's functions came along.
    assert.doesNotMatch(js, /\b(?:printf|malloc|rand) ?\(/);
    module.check(loaded, t);
  });
}

// One program per module compiled together, and one wrong call per module:
// tsc must report exactly those, one argument error in each file.
test('the generated .d.ts files type-check a strict TypeScript program and refuse a wrong argument', (t) => {
  const ready = MODULES.filter((m) => generated.has(m.name));
  if (ready.length === 0) return t.skip('no module was generated here');
  for (const m of MODULES) if (!generated.has(m.name)) t.diagnostic(`${m.name}: not generated here (${skipOf(m) ?? 'its test failed'})`);
  const tsc = require.resolve('typescript/bin/tsc');
  const run = (files) => {
    const config = path.join(dir, 'tsconfig.json');
    fs.writeFileSync(config, JSON.stringify({
      compilerOptions: {
        strict: true, noEmit: true, module: 'node16', moduleResolution: 'node16', target: 'es2022',
        lib: ['es2022', 'esnext.disposable'], types: [],
      },
      files: files.map((file) => path.basename(file)),
    }));
    return spawnSync(process.execPath, [tsc, '-p', config], { encoding: 'utf8', cwd: dir });
  };
  const good = ready.map((m) => {
    const file = path.join(dir, `use-${m.name}.ts`);
    fs.writeFileSync(file, `import { ${m.imports}, type Pointer } from './${m.name}';\n${m.ts}\nexport {};\n`);
    return file;
  });
  const compiled = run(good);
  assert.equal(compiled.status, 0, compiled.stdout + compiled.stderr);

  const wrong = ready.map((m) => {
    const file = path.join(dir, `wrong-${m.name}.ts`);
    fs.writeFileSync(file, `import { open } from './${m.name}';\n${m.wrong}\n`);
    return file;
  });
  const refused = run(wrong);
  assert.notEqual(refused.status, 0);
  const errors = refused.stdout.split('\n').filter((line) => /error TS/.test(line));
  for (const file of wrong) {
    const mine = errors.filter((line) => line.startsWith(path.basename(file)));
    assert.equal(mine.length, 1, `${path.basename(file)}:\n${refused.stdout}`);
    assert.match(mine[0], /\(2,\d+\): error TS2345: Argument of type/);
  }
});

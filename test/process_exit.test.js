'use strict';
// Every kind of exit ends the process while a pool thread waits in a
// closure, or waits for a thread of its own that is inside one: the waiting
// thread is released, the exit code is the program's own, and no JavaScript
// behind the closure or the pending request runs once the exit has begun.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runChild } = require('./support/child');

const root = path.join(__dirname, '..');

// The fixture function the request runs, by the thread that calls the
// closure.
const CALLERS = {
  'the pool thread': 'fx.callHere',
  'a thread the pool thread joins': 'fx.callInThread',
};

// Starts one request whose closure (made by `make`, of test/support/
// closures.js) does `inClosure` when it runs; `say` writes a line to stdout
// at once, whatever happens next.
const request = (caller, { inClosure = '', before = '', make = 'c.answering' } = {}) => `
  ${before}
  const fs = require('node:fs');
  const c = require(${JSON.stringify(path.join(root, 'test', 'support', 'closures.js'))});
  const fx = c.fixtureFunctions();
  const say = (line) => fs.writeSync(1, line + '\\n');
  const closure = ${make}((a, b) => {
    say('closure ran');
    ${inClosure}
    return a + b;
  });
  ${caller}.async(closure, 1, 2).then(() => say('completion ran'));
`;

const blockForever = 'Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);';

// How the environment that made the closure ends, and what is seen then.
// `ran` lists the lines of JavaScript that may run: only what ran before
// the exit began.
const EXITS = [
  { name: 'process.exit() while the call waits', after: 'process.exit(7);', code: 7, ran: [] },
  { name: 'an uncaught exception while the call waits', after: 'throw new Error("boom");', code: 1, ran: [] },
  { name: 'an unhandled rejection while the call waits', after: 'Promise.reject(new Error("boom"));', code: 1, ran: [] },
  {
    // Listeners after the first one that exits again never run.
    name: "process.exit() again in the program's own 'exit' listener",
    before: "process.on('exit', () => process.exit(9));",
    after: 'process.exit(7);',
    code: 9,
    ran: [],
  },
  { name: 'process.exit() inside the closure', inClosure: 'process.exit(7);', code: 7, ran: ['closure ran'] },
  {
    name: 'an uncaught exception inside the closure',
    inClosure: 'throw new Error("boom");',
    code: 1,
    ran: ['closure ran'],
  },
];

// A worker runs `body`; the main thread reports how it ended.
const inWorker = (body, main = '') => `
  const fs = require('node:fs');
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(${JSON.stringify(body)}, { eval: true });
  worker.on('error', () => {}); // its uncaught exception ends only the worker
  worker.on('exit', (code) => fs.writeSync(1, 'worker exited ' + code + '\\n'));
  ${main}
`;

// Ends of a worker that come from the main thread, while the worker is
// blocked and never serves its closure.
const FROM_MAIN = [
  {
    name: 'the program ends normally',
    main: `worker.once('message', () => worker.unref());`,
    code: 0,
  },
  {
    name: 'the main thread calls process.exit()',
    main: `worker.once('message', () => process.exit(7));`,
    code: 7,
  },
];

// Bun runs callbacks that are ready (the watcher woken by a waiting
// thread; after a rejection also immediates and timers) before it reports
// an exception or rejection of the program's own code, and emits nothing
// before them.
const bunRejection = (exit) => process.versions.bun !== undefined && /^(throw|Promise\.reject)/.test(exit.after ?? '')
  && 'Bun runs ready callbacks before it reports an uncaught exception or unhandled rejection';

async function expectExit(code, expected) {
  const result = await runChild(code, { timeoutMs: 30000 });
  assert.equal(result.timedOut, false, `the process hung; stdout: ${result.stdout}`);
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, expected.code, result.stderr);
  assert.deepEqual(result.stdout.split('\n').filter(Boolean), expected.lines, result.stderr);
  return result;
}

for (const [thread, caller] of Object.entries(CALLERS)) {
  test(`the main thread's exit with ${thread} in a closure`, async (s) => {
    for (const exit of EXITS) {
      await s.test(exit.name, { skip: bunRejection(exit) }, async () => {
        const result = await expectExit(request(caller, exit) + (exit.after ?? ''),
          { code: exit.code, lines: exit.ran });
        if (exit.code === 1) assert.match(result.stderr, /boom/);
      });
    }
  });

  test(`a worker's exit with ${thread} in a closure`, async (s) => {
    for (const exit of EXITS) {
      // Deno handles a worker's unhandled rejection only after the worker's
      // loop has run the callbacks that were ready, with no event before.
      const skip = bunRejection(exit) || (process.versions.deno !== undefined && exit.after?.startsWith('Promise.reject')
        && "Deno reports a worker's unhandled rejection after running ready callbacks");
      await s.test(exit.name, { skip }, async () => {
        const body = request(caller, exit) + (exit.after ?? '');
        await expectExit(inWorker(body), { code: 0, lines: [...exit.ran, `worker exited ${exit.code}`] });
      });
    }
    for (const end of FROM_MAIN) {
      await s.test(end.name, async () => {
        const body = request(caller) + `
          require('node:worker_threads').parentPort.postMessage('started');
          ${blockForever}
        `;
        // The main thread's JavaScript has ended with it: no line at all.
        await expectExit(inWorker(body, end.main), { code: end.code, lines: [] });
      });
    }
  });
}

// A fast closure's foreign call runs its function through a runner of the
// core's, inside napi_make_callback: an exit that begins in the function
// ends the process or the worker in the same way.
for (const [thread, caller] of Object.entries(CALLERS)) {
  test(`an exit inside a fast closure called by ${thread}`, async (s) => {
    for (const exit of EXITS.filter(({ inClosure }) => inClosure !== undefined)) {
      const body = request(caller, { ...exit, make: 'c.fastAnswering' });
      await s.test(`${exit.name}, on the main thread`, async () => {
        const result = await expectExit(body, { code: exit.code, lines: exit.ran });
        if (exit.code === 1) assert.match(result.stderr, /boom/);
      });
      await s.test(`${exit.name}, in a worker`, async () => {
        await expectExit(inWorker(body), { code: 0, lines: [...exit.ran, `worker exited ${exit.code}`] });
      });
    }
  });
}

// An exception that a handler takes ends nothing: the closure is served
// after it, by a thread that was already waiting and by a later one.
test('an exception taken by an uncaughtException listener or a capture callback leaves the closures served', async (s) => {
  const HANDLERS = {
    "an 'uncaughtException' listener": "process.on('uncaughtException', (e) => say('handled ' + e.message));",
    'a capture callback': "process.setUncaughtExceptionCaptureCallback((e) => say('handled ' + e.message));",
  };
  for (const [name, handler] of Object.entries(HANDLERS)) {
    await s.test(name, async () => {
      const body = request(CALLERS['the pool thread'], { before: `
        const say = (line) => require('node:fs').writeSync(1, line + '\\n');
        ${handler}
        setTimeout(() => { throw new Error('boom'); }, 0);
      ` }).replace("const say = (line) => fs.writeSync(1, line + '\\n');", '') + `
        setTimeout(() => fx.callHere.async(closure, 3, 4).then(() => say('second completion ran')), 50);
      `;
      const result = await runChild(body, { timeoutMs: 30000 });
      assert.equal(result.status, 0, result.stderr);
      const lines = result.stdout.split('\n').filter(Boolean);
      assert.ok(lines.includes('handled boom'), result.stdout);
      assert.equal(lines.filter((line) => line === 'closure ran').length, 2, result.stdout);
      assert.ok(lines.includes('completion ran') && lines.includes('second completion ran'), result.stdout);
    });
  }
});

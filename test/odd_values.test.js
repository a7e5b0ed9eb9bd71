'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild } = require('./support/child');

// Every odd value in every position of every call function, in a child
// process: each call must throw a JavaScript error or give a defined result,
// and the process must survive to print the outcomes. An odd value that is a
// Uint8Array views the same memory as the valid argument of its position,
// since Node-API takes any Uint8Array for a Buffer and will dereference it.
const sweep = `
  const { bindings, pelmor } = t;
  const lib = t.fixture();
  const scratch = t.prepCif('int32', ['int32', 'int32']);    // re-prepared by the sweep
  const callable = t.prepCif('int32', ['int32', 'int32']);   // used by the calls
  const fn = lib.symbol('fixture_add');
  const values = t.marshal(['int32', 'int32'], [40, 2]);
  const rvalue = Buffer.alloc(16);
  const ABI = bindings.FFI_DEFAULT_ABI;
  const completion = (position) => (error) => { completed.push([position, error]); };
  const completed = [];

  const functions = {
    ffi_prep_cif: { kinds: 'BnBBnx', valid: () => [scratch.cif, 2, scratch.rtype, scratch.atypes, ABI, undefined] },
    ffi_prep_cif_var: { kinds: 'BnnBBnx', valid: () => [scratch.cif, 2, 2, scratch.rtype, scratch.atypes, ABI, undefined] },
    ffi_call: { kinds: 'BBBBx', valid: () => [callable.cif, fn, rvalue, values.avalue, undefined] },
    ffi_call_async: { kinds: 'BBBBfx', valid: (p) => [callable.cif, fn, rvalue, values.avalue, completion(p), undefined] },
  };

  function oddValues(valid) {
    const revocable = Proxy.revocable({}, {});
    revocable.revoke();
    return {
      undefined: undefined, null: null, NaN: NaN, '-0': -0, BigInt: 10n, Symbol: Symbol('odd'),
      'empty string': '', string: 'abc', 'plain object': {}, array: [],
      Proxy: new Proxy(typeof valid === 'object' || typeof valid === 'function' ? valid : {}, {}),
      'revoked Proxy': revocable.proxy,
      ArrayBuffer: new ArrayBuffer(16),
      Uint8Array: ArrayBuffer.isView(valid) ? new Uint8Array(valid.buffer, valid.byteOffset, valid.length) : new Uint8Array(16),
      'throwing valueOf': { valueOf() { throw new RangeError('valueOf threw'); } },
    };
  }

  const records = [];
  let accepted = 0;
  for (const [name, { kinds, valid }] of Object.entries(functions)) {
    for (let position = 0; position < kinds.length; position++) {
      for (const [label, value] of Object.entries(oddValues(valid(position)[position]))) {
        const args = valid(position);
        args[position] = value;
        const record = { name, position, kind: kinds[position], label };
        try {
          const result = bindings[name](...args);
          record.result = typeof result;
          if (name === 'ffi_call_async') accepted++;
        } catch (error) {
          record.error = error instanceof Error ? [error.constructor.name, error.message] : ['non-Error', String(error)];
        }
        records.push(record);
      }
    }
  }
  // Every accepted request completes exactly once before the summary.
  const waitForCompletions = () => {
    if (completed.length < accepted) return setImmediate(waitForCompletions);
    void values; void scratch; void callable;
    console.log(JSON.stringify({ records, accepted, completed }));
  };
  waitForCompletions();
`;

const BUFFER_MESSAGES = {
  ffi_prep_cif: ['prepCif(): Buffer required as cif arg', null, 'prepCif(): Buffer required as rtype arg',
    'prepCif(): Buffer required as atypes arg'],
  ffi_prep_cif_var: ['prepCifVar(): Buffer required as cif arg', null, null, 'prepCifVar(): Buffer required as rtype arg',
    'prepCifVar(): Buffer required as atypes arg'],
  ffi_call: Array(4).fill('ffi_call() requires 4 Buffer arguments!'),
  ffi_call_async: Array(4).fill('ffi_call_async() requires 4 Buffer arguments!'),
};
const CONVERSION_ERRORS = new Set(['BigInt', 'Symbol', 'revoked Proxy', 'throwing valueOf']);

test('odd values in every position give a JavaScript error or a defined result', async () => {
  const child = await runChild(sweep, { timeoutMs: 60000 });
  assert.equal(child.timedOut, false);
  assert.equal(child.status, 0, child.stderr);
  const { records, accepted, completed } = JSON.parse(child.stdout);

  for (const record of records) {
    const where = `${record.name}[${record.position}] ${record.label}`;
    const expectedOk =
      record.kind === 'x'
      || (record.kind === 'B' && record.label === 'Uint8Array')
      || (record.kind === 'n' && !CONVERSION_ERRORS.has(record.label))
      || (record.kind === 'f' && record.label === 'Proxy');
    if (expectedOk) {
      assert.equal(record.error, undefined, where);
      assert.equal(record.result, record.name.startsWith('ffi_prep') ? 'number' : 'undefined', where);
    } else if (record.kind === 'B') {
      assert.deepEqual(record.error, ['TypeError', BUFFER_MESSAGES[record.name][record.position]], where);
    } else if (record.kind === 'f') {
      assert.deepEqual(record.error, ['TypeError', 'ffi_call_async() requires a function argument'], where);
    } else {
      const expected = record.label === 'throwing valueOf' ? 'RangeError' : 'TypeError';
      assert.equal(record.error?.[0], expected, where);
    }
  }
  // Uint8Array in each Buffer position, Proxy of the callback, every value in the ignored position.
  assert.equal(accepted, 4 + 1 + 15);
  assert.equal(completed.length, accepted);
  assert.ok(completed.every(([, error]) => error === null));
  assert.deepEqual([...new Set(completed.map(([position]) => position))].sort(), [0, 1, 2, 3, 4, 5]);
});

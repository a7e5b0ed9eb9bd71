'use strict';
// The Windows build's own dlopen, dlclose, dlsym and dlerror over the
// Windows loader, called through ffi_call and ffi_call_async like any other
// native function. Codes are asserted, never system message texts.
const { describe, test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const t = require('./support/ffi');

const { bindings, pelmor } = t;
const onWindows = process.platform === 'win32';
const skip = !onWindows && 'the dlopen emulation exists only in Windows builds';

const MISSING_DLL = 'vantrel_no_such_library.dll';
const ERROR_MOD_NOT_FOUND = 'Win32 error 126';
const ERROR_PROC_NOT_FOUND = 'Win32 error 127';

const cstring = (s) => pelmor.allocCString(s);
const address = (buffer) => pelmor.address(buffer);
const openName = (name, mode = bindings.RTLD_NOW) => t.dlopen(name === null ? null : cstring(name), mode);

// Reports whatever an earlier test left pending, so each case starts clean.
function drainErrors() {
  while (t.lastError() !== null);
}

// Kernel32 functions the cases compare against.
function kernel32() {
  const lib = t.open('kernel32.dll');
  return {
    GetModuleHandleW: lib.func('GetModuleHandleW', 'pointer', ['pointer']),
    GetErrorMode: lib.func('GetErrorMode', 'uint32', []),
    SetErrorMode: lib.func('SetErrorMode', 'uint32', ['uint32']),
  };
}

describe('the Windows dlopen emulation', { skip }, () => {
  test('dlopen(NULL) is the executable whatever the mode; dlsym finds its exports; dlclose of it is a no-op', () => {
    drainErrors();
    const exe = address(kernel32().GetModuleHandleW(null));
    for (const mode of [bindings.RTLD_LAZY, bindings.RTLD_NOW, 1, 2, 0x7fffffff, -1]) {
      assert.equal(address(openName(null, mode)), exe, `mode ${mode}`);
    }
    const handle = openName(null);
    assert.equal(pelmor.isNull(t.dlsym(handle, cstring('napi_create_object'))), false);
    assert.equal(t.dlclose(handle), 0);
    assert.equal(t.dlclose(handle), 0);
    assert.equal(pelmor.isNull(t.dlsym(handle, cstring('napi_create_object'))), false,
      'the executable stays usable after dlclose');
    assert.equal(t.lastError(), null);
  });

  test('each failure is reported once with its Windows code', () => {
    const cases = [
      { name: 'a missing DLL', fail: () => openName(MISSING_DLL), code: ERROR_MOD_NOT_FOUND },
      { name: 'a missing export', fail: () => t.dlsym(openName(null), cstring('vantrel_no_such_export')), code: ERROR_PROC_NOT_FOUND },
      { name: 'a file that is not a DLL', fail: () => openName(path.join(__dirname, '..', 'package.json')), code: 'Win32 error 193' },
      { name: 'a name that is not valid UTF-8', fail: () => t.dlopen(Buffer.from([0xff, 0xfe, 0x41, 0]), 0), code: ERROR_MOD_NOT_FOUND },
    ];
    drainErrors();
    for (const { name, fail, code } of cases) {
      assert.equal(pelmor.isNull(fail()), true, name);
      assert.equal(t.lastError(), code, name);
      assert.equal(t.lastError(), null, `${name}: reported once`);
    }
  });

  test('an empty name reaches the loader and fails there', () => {
    drainErrors();
    assert.equal(pelmor.isNull(openName('')), true);
    assert.match(t.lastError(), /^Win32 error [1-9]\d*$/);
  });

  test('of two failures the second is reported, once', () => {
    drainErrors();
    openName(MISSING_DLL);
    t.dlsym(openName(null), cstring('vantrel_no_such_export'));
    assert.equal(t.lastError(), ERROR_PROC_NOT_FOUND);
    assert.equal(t.lastError(), null);
  });

  test('successful calls between a failure and dlerror leave the failure pending', () => {
    drainErrors();
    openName(MISSING_DLL);
    const handle = openName(t.fixturePath());
    assert.equal(pelmor.isNull(handle), false);
    assert.equal(pelmor.isNull(t.dlsym(handle, cstring('fixture_add'))), false);
    assert.equal(t.dlclose(handle), 0);
    assert.equal(t.lastError(), ERROR_MOD_NOT_FOUND);
    assert.equal(t.lastError(), null);
  });

  test('dlclose(NULL) goes to the loader, which refuses it: 1 with a code pending', () => {
    drainErrors();
    assert.equal(t.dlclose(pelmor.NULL), 1);
    assert.match(t.lastError(), /^Win32 error [1-9]\d*$/);
    assert.equal(t.lastError(), null);
  });

  test('dlopen leaves the process error mode as it found it', () => {
    const k = kernel32();
    const original = k.GetErrorMode();
    const SEM_NOGPFAULTERRORBOX = 0x2;
    try {
      k.SetErrorMode(SEM_NOGPFAULTERRORBOX);
      openName(MISSING_DLL);
      assert.equal(k.GetErrorMode(), SEM_NOGPFAULTERRORBOX, 'after a failed dlopen');
      t.dlclose(openName(t.fixturePath()));
      assert.equal(k.GetErrorMode(), SEM_NOGPFAULTERRORBOX, 'after a successful dlopen');
    } finally {
      k.SetErrorMode(original);
      drainErrors();
    }
  });

  test('a DLL is opened by a UTF-8 path with non-ASCII characters', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-ünïcødé-名前-'));
    after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const copy = path.join(dir, 'fixtüre-ß.dll');
    fs.copyFileSync(t.fixturePath(), copy);
    const handle = openName(copy);
    assert.equal(pelmor.isNull(handle), false, `dlopen failed: ${t.lastError()}`);
    const add = t.func(t.dlsym(handle, cstring('fixture_add')), 'int32', ['int32', 'int32']);
    assert.equal(add(40, 2), 42);
    assert.equal(t.dlclose(handle), 0);
  });

  test('a failure on a pool thread is reported by dlerror on the main thread', async () => {
    drainErrors();
    const name = cstring(MISSING_DLL);
    const handle = await t.dlopen.async(name, 0);
    assert.equal(pelmor.isNull(handle), true);
    assert.equal(t.lastError(), ERROR_MOD_NOT_FOUND);
    assert.equal(t.lastError(), null);
  });

  test("one thread's dlerror text is not rewritten by another thread's dlerror", async () => {
    drainErrors();
    openName(MISSING_DLL);
    const mainText = t.dlerror();
    const symbol = cstring('vantrel_no_such_export');
    await t.dlsym.async(openName(null), symbol);
    const poolText = await t.dlerror.async();
    assert.equal(pelmor.readCString(poolText), ERROR_PROC_NOT_FOUND);
    assert.equal(pelmor.readCString(mainText), ERROR_MOD_NOT_FOUND);
    assert.equal(t.lastError(), null);
  });

  test('concurrent failures on pool threads leave exactly one report pending', async () => {
    drainErrors();
    const exe = openName(null);
    const dll = cstring(MISSING_DLL);
    const symbol = cstring('vantrel_no_such_export');
    const calls = [];
    for (let i = 0; i < 32; i++) {
      calls.push(i % 2 ? t.dlopen.async(dll, 0) : t.dlsym.async(exe, symbol));
    }
    const results = await Promise.all(calls);
    assert.ok(results.every((r) => pelmor.isNull(r)));
    assert.ok([ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND].includes(t.lastError()));
    assert.equal(t.lastError(), null);
  });
});

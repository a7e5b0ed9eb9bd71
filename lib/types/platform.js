'use strict';
// The data model of the target: the widths and signedness the C compiler of
// the platform uses for the types whose size C leaves open. Everything else
// (char 8, short 16, int 32, long long 64, float 32, double 64 bits, natural
// alignment) is the same on every target we build for.

// A platform from its operating system, processor and the width of `long`.
// `wchar_t` is 16-bit unsigned on Windows; elsewhere 32-bit, unsigned on
// AArch64 Linux and signed otherwise. Plain `char` is unsigned on AArch64
// Linux and signed elsewhere (Apple's arm64 ABI keeps it signed).
function describePlatform({ os, arch, longBits, pointerBits = 64 }) {
  const armLinux = os === 'linux' && arch === 'arm64';
  return Object.freeze({
    name: `${os}-${arch}`,
    os,
    arch,
    pointerBits,
    longBits,
    charSigned: !armLinux,
    wcharBits: os === 'win32' ? 16 : 32,
    wcharSigned: os !== 'win32' && !armLinux,
  });
}

// The targets CI builds and tests, for code and tests that reason about a
// target other than the running one.
const PLATFORMS = Object.freeze({
  'linux-x64': describePlatform({ os: 'linux', arch: 'x64', longBits: 64 }),
  'linux-arm64': describePlatform({ os: 'linux', arch: 'arm64', longBits: 64 }),
  'win32-x64': describePlatform({ os: 'win32', arch: 'x64', longBits: 32 }),
  'darwin-arm64': describePlatform({ os: 'darwin', arch: 'arm64', longBits: 64 }),
});

let host;

// The running target. The width of `long` comes from the bindings object:
// `FFI_TYPES.longlong` is the signed libffi descriptor as wide as `long`, so
// it sits at the address of `int64` or of `int32`. The pointer width comes
// from pelmor.
function hostPlatform() {
  if (host) return host;
  const pelmor = require('../../pelmor');
  const { FFI_TYPES } = require('../bindings');
  const longAddress = pelmor.address(FFI_TYPES.longlong);
  let longBits;
  if (longAddress === pelmor.address(FFI_TYPES.int64)) longBits = 64;
  else if (longAddress === pelmor.address(FFI_TYPES.int32)) longBits = 32;
  else throw new Error('FFI_TYPES.longlong is neither int64 nor int32');
  host = describePlatform({
    os: process.platform,
    arch: process.arch,
    longBits,
    pointerBits: 8 * pelmor.pointerSize,
  });
  return host;
}

module.exports = { describePlatform, hostPlatform, PLATFORMS };

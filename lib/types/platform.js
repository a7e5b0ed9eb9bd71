'use strict';
// The data model of a target: the widths and signedness its C compiler
// uses for the types whose size C leaves open. Everything else (char 8,
// short 16, int 32, long long 64, float 32, double 64 bits, natural
// alignment) is the same on every target we build for. This is the one
// source of the pointer size and the integer widths: the parser, layouts
// and codecs read it, and none of them needs the native addon, so a header
// can be declared and laid out for any named target. The ffi layer checks
// once, when it loads, that the addon agrees with the running target's.

// A platform from its operating system, processor and the width of `long`.
// `wchar_t` is 16-bit unsigned on Windows; elsewhere 32-bit, unsigned on
// AArch64 Linux and signed otherwise. Plain `char` is unsigned on AArch64
// Linux and signed elsewhere (Apple's arm64 ABI keeps it signed).
//
// `bitFields` names the rules bit-fields are laid out by (see layout.js):
// Microsoft's on Windows, AArch64's on arm64, System V's elsewhere.
// `longDouble` is the format of `long double`: x87's 80-bit extended
// precision in 16 bytes on x86-64 (Windows too: our Windows build is made
// by mingw-w64's GCC, whose long double is x87's; MSVC's would be double),
// IEEE binary128 on AArch64 Linux, and double on Apple's arm64.
// `int128Calls`: whether __int128 can go through libffi, as a pair of
// 64-bit integers, which is how x86-64 System V passes it; AArch64 passes
// it in an even-numbered register pair and Windows returns it in a vector
// register, neither of which a libffi record describes.
function describePlatform({ os, arch, longBits, pointerBits = 64 }) {
  const armLinux = os === 'linux' && arch === 'arm64';
  const longDouble = arch === 'arm64' ? (os === 'darwin' ? 'binary64' : 'binary128') : 'x87';
  return Object.freeze({
    name: `${os}-${arch}`,
    os,
    arch,
    pointerBits,
    longBits,
    charSigned: !armLinux,
    wcharBits: os === 'win32' ? 16 : 32,
    wcharSigned: os !== 'win32' && !armLinux,
    bitFields: os === 'win32' ? 'ms' : arch === 'arm64' ? 'aapcs64' : 'sysv',
    longDouble,
    int128Calls: arch === 'x64' && os !== 'win32',
  });
}

// The targets, by the names prebuilt binaries use.
const PLATFORMS = Object.freeze({
  'linux-x64': describePlatform({ os: 'linux', arch: 'x64', longBits: 64 }),
  'linux-arm64': describePlatform({ os: 'linux', arch: 'arm64', longBits: 64 }),
  'win32-x64': describePlatform({ os: 'win32', arch: 'x64', longBits: 32 }),
  'darwin-arm64': describePlatform({ os: 'darwin', arch: 'arm64', longBits: 64 }),
  'darwin-x64': describePlatform({ os: 'darwin', arch: 'x64', longBits: 64 }),
});

// The platform named `name`; `where` names the caller in the TypeError
// for a name that is none of them.
function platformNamed(name, where) {
  const platform = Object.hasOwn(PLATFORMS, name) ? PLATFORMS[name] : undefined;
  if (platform === undefined) {
    throw new TypeError(`${where}: expected one of ${Object.keys(PLATFORMS).join(', ')}, got ${typeof name === 'string' ? `"${name}"` : typeof name}`);
  }
  return platform;
}

// The running target: a named one, or (a build from source elsewhere) one
// described by the LP64 model every 64-bit system but Windows uses.
let host;
function hostPlatform() {
  host ??= PLATFORMS[`${process.platform}-${process.arch}`]
    ?? describePlatform({ os: process.platform, arch: process.arch, longBits: process.platform === 'win32' ? 32 : 64 });
  return host;
}

module.exports = { describePlatform, hostPlatform, platformNamed, PLATFORMS };

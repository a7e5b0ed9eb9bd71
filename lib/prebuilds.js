'use strict';
// The prebuilt binaries shipped in the package, one directory per target:
// prebuilds/<platform>-<arch>/ holding vantrel.node and pelmor.node. Node-API
// is ABI-stable, so one pair serves every Node version of a target.
//
// A Linux prebuild is built on one glibc and needs at least that glibc at run
// time; the versions it needs are read from the binaries themselves.
const fs = require('node:fs');
const path = require('node:path');

const ADDONS = ['vantrel', 'pelmor'];
const packageRoot = path.join(__dirname, '..');

function targetName(platform = process.platform, arch = process.arch) {
  return `${platform}-${arch}`;
}

function prebuildDir(root = packageRoot, platform = process.platform, arch = process.arch) {
  return path.join(root, 'prebuilds', targetName(platform, arch));
}

// Orders dotted versions ("2.34" < "2.36" < "2.36.1").
function compareVersions(a, b) {
  const x = a.split('.').map(Number);
  const y = b.split('.').map(Number);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

function newest(versions) {
  return versions.reduce((best, v) => (best === null || compareVersions(v, best) > 0 ? v : best), null);
}

// The newest glibc symbol version an ELF module needs ("2.34"), or null when
// it names none. The names of the versions it needs are plain strings in its
// dynamic string table.
function requiredGlibc(file) {
  const text = fs.readFileSync(file).toString('latin1');
  return newest([...text.matchAll(/GLIBC_(\d+(?:\.\d+)+)/g)].map((m) => m[1]));
}

// The glibc this process runs on ("2.36"), or null (another libc, or not Linux).
function runtimeGlibc() {
  if (process.platform !== 'linux') return null;
  return process.report.getReport().header.glibcVersionRuntime || null;
}

// Whether the prebuild for a target can serve this machine: { ok, reason }.
// `glibc` is the machine's glibc version (null where there is none).
function prebuildFit({ root = packageRoot, platform = process.platform, arch = process.arch,
  glibc = platform === 'linux' ? runtimeGlibc() : null } = {}) {
  const dir = prebuildDir(root, platform, arch);
  const target = targetName(platform, arch);
  const files = ADDONS.map((name) => path.join(dir, `${name}.node`));
  const missing = files.filter((file) => !fs.existsSync(file));
  if (missing.length === files.length) return { ok: false, reason: `no prebuilt binaries for ${target}` };
  if (missing.length > 0) {
    return { ok: false, reason: `the prebuild for ${target} lacks ${missing.map((f) => path.basename(f)).join(', ')}` };
  }
  if (platform === 'linux') {
    const needed = newest(files.map(requiredGlibc).filter(Boolean));
    if (needed && !glibc) return { ok: false, reason: `the prebuild for ${target} needs glibc ${needed}, and this system has another libc` };
    if (needed && compareVersions(glibc, needed) < 0) {
      return { ok: false, reason: `the prebuild for ${target} needs glibc ${needed}, and this system has glibc ${glibc}` };
    }
  }
  return { ok: true, reason: `prebuilt binaries for ${target}` };
}

module.exports = {
  ADDONS, packageRoot, targetName, prebuildDir, compareVersions, requiredGlibc, runtimeGlibc, prebuildFit,
};

'use strict';
// Finds and loads one of the package's native modules (vantrel.node,
// pelmor.node). The first of these that applies wins:
//   1. VANTREL_BUILD_DIR, when set: that directory alone (tests, cross builds);
//   2. build/ of the package, when it holds the module: a source build (a git
//      checkout, or an install that built from source);
//   3. prebuilds/<platform>-<arch>/ of the package: the binaries shipped in it.
const fs = require('node:fs');
const path = require('node:path');
const { packageRoot, prebuildDir, prebuildFit, targetName } = require('./prebuilds');

const BUILD_FROM_SOURCE = "build from source (needs a C++ compiler, CMake, pkg-config and libffi's " +
  'development files): VANTREL_BUILD_FROM_SOURCE=1 npm rebuild vantrel';

// Where `name`.node comes from: { file, kind } with kind "build" or "prebuild".
// Throws when there is neither a build nor a prebuild for this machine.
function locateAddon(name, { root = packageRoot, env = process.env,
  platform = process.platform, arch = process.arch } = {}) {
  const file = `${name}.node`;
  if (env.VANTREL_BUILD_DIR) return { file: path.resolve(env.VANTREL_BUILD_DIR, file), kind: 'build' };
  const built = path.join(root, 'build', file);
  if (fs.existsSync(built)) return { file: built, kind: 'build' };
  const prebuilt = path.join(prebuildDir(root, platform, arch), file);
  if (fs.existsSync(prebuilt)) return { file: prebuilt, kind: 'prebuild' };
  throw loadError(`no ${file} for ${targetName(platform, arch)}: neither a source build ` +
    `(${path.dirname(built)}) nor a prebuilt binary (${path.dirname(prebuilt)}); ${BUILD_FROM_SOURCE}`);
}

// Loads `name`.node. A prebuilt binary that fails to load throws an Error
// that says which file, why, and how to build from source.
function loadAddon(name, options = {}) {
  const { file, kind } = locateAddon(name, options);
  if (kind === 'build') return require(file);
  try {
    return require(file);
  } catch (error) {
    const root = options.root || packageRoot;
    const fit = prebuildFit({ root, platform: options.platform, arch: options.arch });
    const why = fit.ok ? error.message : `${fit.reason} (${error.message})`;
    const where = error.message.includes(file) ? '' : ` from ${file}`;
    throw loadError(`the prebuilt ${name}.node for ${targetName(options.platform, options.arch)} ` +
      `failed to load${where}: ${why}; ${BUILD_FROM_SOURCE}`, error);
  }
}

function loadError(message, cause) {
  const error = new Error(`vantrel: ${message.replace(/\s*\n\s*/g, ' ')}`, cause ? { cause } : undefined);
  error.code = 'VANTREL_ADDON_NOT_LOADED';
  return error;
}

module.exports = { loadAddon, locateAddon };

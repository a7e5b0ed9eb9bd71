#!/usr/bin/env node
'use strict';
// npm's install step. An installed package uses its prebuilt binaries when
// they fit this machine and builds nothing; a git checkout, a machine no
// prebuild fits, or VANTREL_BUILD_FROM_SOURCE=1 builds from source with
// scripts/build.js (which stops with one line naming what is missing).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { prebuildFit } = require('../lib/prebuilds');

const root = path.join(__dirname, '..');

// { build: boolean, reason } for the package at `root`.
function installPlan({ root: dir = root, env = process.env, ...target } = {}) {
  if (fs.existsSync(path.join(dir, '.git'))) return { build: true, reason: 'a git checkout builds from source' };
  if (['1', 'true'].includes(env.VANTREL_BUILD_FROM_SOURCE)) {
    return { build: true, reason: 'VANTREL_BUILD_FROM_SOURCE is set' };
  }
  const fit = prebuildFit({ root: dir, ...target });
  return { build: !fit.ok, reason: fit.reason };
}

function main() {
  const plan = installPlan();
  if (!plan.build) {
    console.log(`vantrel: using the ${plan.reason}`);
    return;
  }
  if (!fs.existsSync(path.join(root, '.git'))) console.log(`vantrel: building from source (${plan.reason})`);
  const result = spawnSync(process.execPath, [path.join(__dirname, 'build.js')], { stdio: 'inherit', cwd: root });
  process.exitCode = result.status ?? 1;
}

if (require.main === module) main();

module.exports = { installPlan };

'use strict';
// The hand-written Node-API baselines, from the bench build.
const path = require('node:path');

const buildDir = process.env.VANTREL_BUILD_DIR || path.join(__dirname, '..', '..', 'build');

function load() {
  try {
    return require(path.join(buildDir, 'vantrel_bench_baseline.node'));
  } catch (error) {
    throw new Error(`the bench baselines are not built (run npm run bench): ${error.message}`);
  }
}

module.exports = { load };

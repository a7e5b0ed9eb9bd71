'use strict';
// The bindings object, initialised with our pelmor (`vantrel/bindings`).
const path = require('node:path');
const pelmor = require('../pelmor');

const buildDir = process.env.VANTREL_BUILD_DIR || path.join(__dirname, '..', 'build');
const addon = require(path.join(buildDir, 'vantrel.node'));

module.exports = addon.initializeBindings(pelmor.instance);

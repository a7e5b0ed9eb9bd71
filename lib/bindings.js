'use strict';
// The bindings object, initialised with our pelmor (`vantrel/bindings`).
const pelmor = require('../pelmor');
const { loadAddon } = require('./load-addon');

const addon = loadAddon('vantrel');

module.exports = addon.initializeBindings(pelmor.instance);

'use strict';
// The package entry. Until the front end lands it hands on the raw bindings.
module.exports = require('./bindings');

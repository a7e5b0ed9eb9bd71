'use strict';
// C's default argument promotions for the extra arguments of a variadic
// call: float travels as double, and integer types narrower than int
// (bool, char, short and their enums) as int. Struct and union extras are
// refused; their passing through `...` differs between ABIs in ways
// libffi's variadic support does not cover.
const { builtinTypes, pointerTo } = require('../types/model');
const { hostPlatform } = require('../types/platform');

const builtin = builtinTypes(hostPlatform());
const INT = builtin.get('int');
const DOUBLE = builtin.get('double');

function promoted(type, where = 'variadic') {
  switch (type.kind) {
    case 'float': return type.bits === 32 ? DOUBLE : type;
    case 'bool': return INT;
    case 'int': return type.bits < 32 ? INT : type;
    case 'enum': return type.base;
    case 'pointer': return type;
    case 'array': return pointerTo(type.element);
    default:
      throw new TypeError(`${where}: a variadic argument cannot be of type ${type.name}`);
  }
}

module.exports = { promoted };

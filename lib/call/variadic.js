'use strict';
// C's default argument promotions for the extra arguments of a variadic
// call: float travels as double, and integer types narrower than int
// (bool, char, short and their enums) as int. Struct and union extras are
// refused; their passing through `...` differs between ABIs in ways
// libffi's variadic support does not cover.
const INT = Object.freeze({ kind: 'int', name: 'int', bits: 32, signed: true, text: null, size: 4, align: 4 });
const DOUBLE = Object.freeze({ kind: 'float', name: 'double', bits: 64, size: 8, align: 8 });

function promoted(type) {
  switch (type.kind) {
    case 'float': return type.bits === 32 ? DOUBLE : type;
    case 'bool': return INT;
    case 'int': return type.bits < 32 ? INT : type;
    case 'enum': return type.base;
    case 'pointer': return type;
    case 'array': return Object.freeze({ kind: 'pointer', name: `${type.element.name} *`, target: type.element, targetConst: false, size: 8, align: 8 });
    default:
      throw new TypeError(`a variadic argument cannot be of type ${type.name}`);
  }
}

module.exports = { promoted };

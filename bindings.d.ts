// The raw bindings object, initialised with pelmor.
import type { Bindings } from './index';

declare const bindings: Bindings;
export = bindings;

// C text read where a pointer to it is stored: the decoding of a
// `const char *` result or field, in one call from JavaScript.
#ifndef PELMOR_SRC_TEXT_H_
#define PELMOR_SRC_TEXT_H_

#include <node_api.h>

namespace pelmor {

// Adds readCStringAt to `exports`; false when a Node-API step failed.
// Loop thread only, as every pelmor function.
bool AddTextFunctions(napi_env env, napi_value exports);

}  // namespace pelmor

#endif  // PELMOR_SRC_TEXT_H_

# Finds what every target needs and stops with one line naming what to
# install when something is missing.

if(NOT NODE_INCLUDE_DIR OR NOT EXISTS "${NODE_INCLUDE_DIR}/node_api.h"
   OR NOT EXISTS "${NODE_INCLUDE_DIR}/uv.h")
  message(FATAL_ERROR "vantrel: Node headers not found in '${NODE_INCLUDE_DIR}' "
    "(need node_api.h and uv.h): install Node.js with its headers or set NODE_INCLUDE_DIR")
endif()
if(NOT NODE_ADDON_API_DIR OR NOT EXISTS "${NODE_ADDON_API_DIR}/napi.h")
  message(FATAL_ERROR "vantrel: node-addon-api not found in '${NODE_ADDON_API_DIR}': run npm install")
endif()

# libffi: pkg-config where it is available, else the cache variables
# FFI_INCLUDE_DIRS / FFI_LIBRARY (a cross build points them at its own build).
if(NOT FFI_LIBRARY)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(FFI QUIET libffi)
  endif()
  if(NOT FFI_FOUND)
    message(FATAL_ERROR "vantrel: libffi not found through pkg-config: install libffi's "
      "development package (Debian: apt-get install libffi-dev pkg-config; macOS: brew install libffi)")
  endif()
  find_library(FFI_LIBRARY NAMES ffi libffi HINTS ${FFI_LIBRARY_DIRS} REQUIRED)
endif()
set(FFI_LINK ${FFI_LIBRARY})

# vantrel_add_addon(<target> <sources>...): a Node.js addon (<target>.node)
# that takes Node-API and libuv from the host process at load time and
# exports nothing but the module's registration entry points.

# NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS: while an environment is being
# terminated (a worker), JavaScript calls fail and napi_throw fails too;
# node-addon-api then throws its Napi::Error quietly instead of ending the
# whole process in std::terminate or a fatal error.
set(VANTREL_NAPI_DEFINITIONS NAPI_VERSION=9 NODE_ADDON_API_CPP_EXCEPTIONS
    NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS
    NODE_ADDON_API_DISABLE_DEPRECATED BUILDING_NODE_EXTENSION)

function(vantrel_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  endif()
endfunction()

# UBSan's vptr check is off: it tests each call through a polymorphic
# pointer against the type information of the object's class, and the
# pointer instance that initializeBindings takes may come from any pointer
# addon, whose class honours the layout of include/pelmor/pelmor_instance.h
# without deriving from our PelmorInstance. The check would stop the first
# call through such an instance.
function(vantrel_sanitize target)
  if(VANTREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
      -fno-sanitize=vptr -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -g)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

function(vantrel_add_addon target)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".node"
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  target_include_directories(${target} SYSTEM PRIVATE
    "${NODE_INCLUDE_DIR}" "${NODE_ADDON_API_DIR}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/include")
  target_compile_definitions(${target} PRIVATE ${VANTREL_NAPI_DEFINITIONS})
  vantrel_warnings(${target})
  vantrel_sanitize(${target})
  if(APPLE)
    # Node-API and libuv resolve from the host process at load.
    target_link_options(${target} PRIVATE -undefined dynamic_lookup)
  elseif(WIN32)
    vantrel_link_node_exe(${target})
  elseif(UNIX)
    set(script "${PROJECT_SOURCE_DIR}/cmake/addon-exports.map")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
  endif()
endfunction()

# Windows: host functions are delay-loaded from "node.exe" through an import
# library made from our own module-definition file.
function(vantrel_link_node_exe target)
  if(NOT TARGET vantrel_node_exe_import)
    message(FATAL_ERROR "vantrel: the Windows build needs cmake/windows/NodeExe.cmake")
  endif()
  target_link_libraries(${target} PRIVATE vantrel_node_exe_import)
endfunction()

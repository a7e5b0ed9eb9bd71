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

# macOS: an addon is a dylib (-shared) whose Node-API and libuv symbols stay
# undefined and bind at load to whatever the host process exports
# (-undefined dynamic_lookup). CMake's module default is -bundle, which
# Apple's linker takes but zig's ignores (it links an executable instead);
# dlopen, and so Node, loads a dylib as it loads a bundle.
if(APPLE)
  set(CMAKE_SHARED_MODULE_CREATE_C_FLAGS "-shared")
  set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-shared")
  # Apple's linker (and LLVM's) take a list of the symbols to export.
  if(NOT DEFINED VANTREL_LINKER_EXPORT_LIST AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.18)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-Wl,-exported_symbols_list,${CMAKE_CURRENT_LIST_DIR}/addon-exports.list"
      VANTREL_LINKER_EXPORT_LIST)
  endif()
  if(VANTREL_STATIC_CXX_RUNTIME)
    # Clang's spelling since 17, then the older one.
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-fvisibility-global-new-delete=force-hidden VANTREL_HAVE_FORCE_HIDDEN_NEW)
    if(VANTREL_HAVE_FORCE_HIDDEN_NEW)
      set(VANTREL_HIDDEN_NEW_DELETE_FLAG -fvisibility-global-new-delete=force-hidden)
    else()
      set(VANTREL_HIDDEN_NEW_DELETE_FLAG -fvisibility-global-new-delete-hidden)
    endif()
  endif()
endif()

# Linux, VANTREL_PORTABLE_GLIBC (the prebuilds): modules that load on glibc
# 2.17 and later whatever glibc builds them, with libstdc++ linked in. The
# functions named here reach glibc through src/glibc_compat/glibc_compat.c,
# which says how.
option(VANTREL_PORTABLE_GLIBC "Linux: modules for glibc 2.17 on, with a static libstdc++" OFF)
set(VANTREL_GLIBC_WRAPPED dlopen dlsym dlclose dlerror pthread_once __pthread_key_create
    getentropy arc4random memfd_create)

function(vantrel_portable_glibc target)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/glibc_compat/glibc_compat.c")
  set(wraps "")
  foreach(name ${VANTREL_GLIBC_WRAPPED})
    list(APPEND wraps "-Wl,--wrap=${name}")
  endforeach()
  target_link_options(${target} PRIVATE -static-libstdc++ ${wraps}
    -Wl,--no-as-needed -l:libdl.so.2 -l:libpthread.so.0)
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
    # Only the module entry points are exported, as Linux's version script
    # does: a static libffi and the C++ runtime linked in keep their
    # default-visibility symbols to themselves.
    # Linux's version script has no equivalent that every macOS linker
    # takes; instead every definition the module links in is hidden: our
    # code by the presets above, a static libffi by being built with
    # -fvisibility=hidden, and where the C++ runtime is linked statically
    # (VANTREL_STATIC_CXX_RUNTIME, set by the zig toolchains) its global
    # operator new and delete, which the module then defines itself.
    target_link_options(${target} PRIVATE -undefined dynamic_lookup)
    if(VANTREL_LINKER_EXPORT_LIST)
      set(list "${PROJECT_SOURCE_DIR}/cmake/addon-exports.list")
      target_link_options(${target} PRIVATE "-Wl,-exported_symbols_list,${list}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${list}")
    endif()
    if(VANTREL_STATIC_CXX_RUNTIME)
      target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/runtime/new_delete.cc")
      target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${VANTREL_HIDDEN_NEW_DELETE_FLAG}>)
    endif()
  elseif(WIN32)
    vantrel_link_node_exe(${target})
  elseif(UNIX)
    set(script "${PROJECT_SOURCE_DIR}/cmake/addon-exports.map")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
    if(VANTREL_PORTABLE_GLIBC)
      vantrel_portable_glibc(${target})
    endif()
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

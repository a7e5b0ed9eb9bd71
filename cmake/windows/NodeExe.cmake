# Windows: the addons take Node-API and libuv from the host executable.
# They link a delay-load import library for "node.exe" made from our own
# module-definition file, and a hook that binds "node.exe" to the running
# executable whatever its file name. Provides the INTERFACE target
# vantrel_node_exe_import that vantrel_link_node_exe() links.

# Keep windows.h small and free of min/max macros; target Windows 10.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

set(VANTREL_NODE_DEF "${CMAKE_CURRENT_LIST_DIR}/node.def")
set(VANTREL_NODE_HOOK "${PROJECT_SOURCE_DIR}/src/windows_loader/node_exe_hook.cc")

if(MSVC)
  # lib.exe makes an ordinary import library; the linker's /DELAYLOAD turns
  # it into delay-loaded imports served by delayimp.lib's helper.
  set(import_lib "${CMAKE_BINARY_DIR}/node_exe.lib")
  add_custom_command(OUTPUT "${import_lib}"
    COMMAND "${CMAKE_AR}" /nologo "/def:${VANTREL_NODE_DEF}" /name:node.exe
            /machine:x64 "/out:${import_lib}"
    DEPENDS "${VANTREL_NODE_DEF}" VERBATIM)
  set(delay_options /DELAYLOAD:node.exe)
  set(delay_libs delayimp)
else()
  # mingw-w64: dlltool makes the delay-import library itself; the helper
  # (__delayLoadHelper2) comes from the runtime's libmingwex, reached through
  # a wrapper in the hook's source that keeps the floating-point arguments.
  if(NOT CMAKE_DLLTOOL)
    get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
    find_program(CMAKE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool
                 HINTS "${compiler_dir}")
  endif()
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "vantrel: dlltool not found: install binutils for mingw-w64 "
      "(Debian: apt-get install binutils-mingw-w64-x86-64) or set CMAKE_DLLTOOL")
  endif()
  set(import_lib "${CMAKE_BINARY_DIR}/libnode_exe_delay.a")
  add_custom_command(OUTPUT "${import_lib}"
    COMMAND "${CMAKE_DLLTOOL}" --machine i386:x86-64 --dllname node.exe
            --input-def "${VANTREL_NODE_DEF}" --output-delaylib "${import_lib}"
    DEPENDS "${VANTREL_NODE_DEF}" VERBATIM)
  set(delay_options -Wl,--wrap=__delayLoadHelper2)
  set(delay_libs)
endif()

add_custom_target(vantrel_node_exe_import_lib DEPENDS "${import_lib}")
add_library(vantrel_node_exe_import INTERFACE)
add_dependencies(vantrel_node_exe_import vantrel_node_exe_import_lib)
target_sources(vantrel_node_exe_import INTERFACE "${VANTREL_NODE_HOOK}")
target_link_libraries(vantrel_node_exe_import INTERFACE "${import_lib}" ${delay_libs})
target_link_options(vantrel_node_exe_import INTERFACE ${delay_options})

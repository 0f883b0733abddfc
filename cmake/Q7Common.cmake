# Compiler settings shared by every target.

if(WIN32)
  # Everything the DLLs and programs need comes with them: only Wine is required.
  add_link_options(-static-libgcc -static-libstdc++ -static)
  add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(NOT WIN32 AND NOT Q7_SANITIZE)
  # The C++ runtime and the unwinder go into each program and library, as on
  # Windows, and stay private to it: every shared object a start maps and
  # binds cost about 0.3 ms, the runtime itself about a millisecond. No
  # exception crosses from one of our libraries into another. The sanitizer
  # runtimes need the shared ones.
  add_link_options(-static-libstdc++ -static-libgcc LINKER:--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a)
endif()

if(NOT WIN32)
  # A library's calls to its own functions, and to the template code it
  # instantiates, bind inside it when it is linked, not by name at every
  # start: looking the long names up was the loader's largest cost.
  set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:-Bsymbolic-functions>)
endif()

if(Q7_SANITIZE)
  if(NOT Q7_SANITIZERS MATCHES "^(address,undefined|thread)$")
    message(FATAL_ERROR "Q7_SANITIZERS is address,undefined or thread, not '${Q7_SANITIZERS}'")
  endif()
  add_compile_options(-fsanitize=${Q7_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${Q7_SANITIZERS})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Q7Hardening.cmake)

include(GNUInstallDirs)
# Where an installed tree keeps the headers an embedder includes, with the same
# folders as the source tree ("host/q7win.h", "module/module_entry.h").
set(Q7_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/q7multilan)

# The release number, for the programs' --version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/q7version.h.in ${CMAKE_BINARY_DIR}/generated/q7version.h @ONLY)
set(Q7_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)

# A Win32 program or library ships without its debug information, which stays
# beside it as NAME.debug, where a debugger finds it through the debug link.
# Wine reads an image's debug sections into memory with the rest of it: the
# headless front end held 56 MiB with them and 16 MiB without, and started
# 40 ms later.
function(q7_ship_without_debug_info target)
  if(WIN32 AND NOT Q7_SANITIZE)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

# A host library: shared, named without a "lib" prefix on Windows.
function(q7_host_library name build_define)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} SHARED ${sources})
  target_compile_definitions(${name} PRIVATE ${build_define})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${Q7_INSTALL_INCLUDEDIR}>)
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
  endif()
  q7_ship_without_debug_info(${name})
endfunction()

# Standalone Asio: an include folder holding only asio.hpp and asio/, so the
# cross build never sees the system's own headers.
find_path(Q7_ASIO_SYSTEM_INCLUDE asio.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(Q7_ASIO_SYSTEM_INCLUDE)
  set(Q7_ASIO_INCLUDE ${CMAKE_BINARY_DIR}/asio-include)
  file(MAKE_DIRECTORY ${Q7_ASIO_INCLUDE})
  file(CREATE_LINK ${Q7_ASIO_SYSTEM_INCLUDE}/asio.hpp ${Q7_ASIO_INCLUDE}/asio.hpp SYMBOLIC)
  file(CREATE_LINK ${Q7_ASIO_SYSTEM_INCLUDE}/asio ${Q7_ASIO_INCLUDE}/asio SYMBOLIC)
else()
  message(FATAL_ERROR "standalone Asio not found: install libasio-dev (./run deps does)")
endif()

# CLI11 (header-only), the same way: a folder holding only CLI/, so the cross
# build includes it without the system's other headers.
find_path(Q7_CLI11_SYSTEM_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(Q7_CLI11_SYSTEM_INCLUDE)
  set(Q7_CLI11_INCLUDE ${CMAKE_BINARY_DIR}/cli11-include)
  file(MAKE_DIRECTORY ${Q7_CLI11_INCLUDE})
  file(CREATE_LINK ${Q7_CLI11_SYSTEM_INCLUDE}/CLI ${Q7_CLI11_INCLUDE}/CLI SYMBOLIC)
else()
  message(FATAL_ERROR "CLI11 not found: install libcli11-dev (./run deps does)")
endif()

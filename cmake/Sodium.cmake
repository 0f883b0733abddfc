# libsodium as the imported target Sodium::sodium.
#
# Natively it is Debian's libsodium-dev. The Win32 build cross-builds it once
# from Debian's source package into the cross prefix (tools/cross/,
# cmake/Q7CrossPrefix.cmake), at configure time, and reuses it from then on.

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/Q7CrossPrefix.cmake)
  set(sodium_prefix "${Q7_CROSS_PREFIX}/libsodium")
  # The script's stamp makes a second run a no-op.
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/tools/cross/build_from_debian_source.sh libsodium ${sodium_prefix}
            --disable-ssp --disable-pie
    RESULT_VARIABLE sodium_result)
  if(NOT sodium_result EQUAL 0 OR NOT EXISTS "${sodium_prefix}/lib/libsodium.a")
    message(FATAL_ERROR "cross-building libsodium failed (see the message above)")
  endif()
  add_library(Sodium::sodium STATIC IMPORTED GLOBAL)
  set_target_properties(Sodium::sodium PROPERTIES
    IMPORTED_LOCATION "${sodium_prefix}/lib/libsodium.a"
    INTERFACE_INCLUDE_DIRECTORIES "${sodium_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  # Linked in and kept private, like the C++ runtime: one shared library less
  # for every program to map and bind at start.
  find_library(Q7_SODIUM_ARCHIVE NAMES libsodium.a HINTS ${SODIUM_LIBRARY_DIRS})
  if(Q7_SODIUM_ARCHIVE AND NOT Q7_SANITIZE)
    add_library(Sodium::sodium STATIC IMPORTED GLOBAL)
    set_target_properties(Sodium::sodium PROPERTIES
      IMPORTED_LOCATION "${Q7_SODIUM_ARCHIVE}"
      INTERFACE_INCLUDE_DIRECTORIES "${SODIUM_INCLUDE_DIRS}"
      INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,libsodium.a")
  else()
    add_library(Sodium::sodium ALIAS PkgConfig::SODIUM)
  endif()
endif()

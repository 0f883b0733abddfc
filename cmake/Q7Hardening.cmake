# The usual hardening of a distribution's programs, for every program and
# library we ship: position-independent programs, the stack protector,
# fortified C library calls, and relocations read-only and bound at start.
# tests/install/hardening_test.sh holds the shipped files to it.
#
# The sanitizer builds leave it out: their runtimes replace the checked calls,
# and their Debug builds have no optimisation for the fortified ones to work.
if(Q7_SANITIZE)
  return()
endif()

# The compile commands, where the test reads what each source was built with.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# PIE for programs, PIC for libraries and what goes into them.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

if(NOT WIN32)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  # In the linker flags, not the link options: the module sets its own link
  # options, and keeps these.
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,-z,relro -Wl,-z,now")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,-z,relro -Wl,-z,now")
  string(APPEND CMAKE_MODULE_LINKER_FLAGS " -Wl,-z,relro -Wl,-z,now")
else()
  # The module DLL is left as it is: it imports an exact table of names and
  # links without a C runtime, and the stack protector's and the fortified
  # calls' support (libssp) would add to both. Everything else links libssp
  # statically, as it does the rest of its runtime.
  set(not_module $<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,Q7MultiLAN>>)
  add_compile_options($<${not_module}:-fstack-protector-strong>)
  add_compile_definitions($<$<AND:${not_module},$<NOT:$<CONFIG:Debug>>>:_FORTIFY_SOURCE=2>)
  add_link_options($<${not_module}:-fstack-protector-strong>)
  # Randomised load addresses and no execution from data pages (the linker's
  # default now; said here so that an older one does it too).
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,--dynamicbase -Wl,--nxcompat")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--dynamicbase -Wl,--nxcompat")
  string(APPEND CMAKE_MODULE_LINKER_FLAGS " -Wl,--dynamicbase -Wl,--nxcompat")
endif()

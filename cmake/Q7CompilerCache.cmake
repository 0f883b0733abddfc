# ccache as the compiler launcher, when it is installed; without it the
# compilers run as they are.
#
# The cache lives outside the clone (Q7_CCACHE_DIR, by default
# $XDG_CACHE_HOME/q7multilan/ccache or ~/.cache/q7multilan/ccache), so a fresh
# clone reuses what an earlier one compiled. For that, paths inside this clone
# are hashed relative to it (base_dir), and the working directory is left out
# of the hash of objects with debug information (hash_dir off): an object
# taken from the cache names, in its debug information, the build folder it
# was first compiled in. -DQ7_CCACHE=OFF builds without it.

option(Q7_CCACHE "Compile through ccache when it is installed" ON)
if(NOT Q7_CCACHE OR CMAKE_CXX_COMPILER_LAUNCHER)
  return()
endif()
find_program(Q7_CCACHE_PROGRAM ccache)
find_program(Q7_ENV_PROGRAM env)
if(NOT Q7_CCACHE_PROGRAM OR NOT Q7_ENV_PROGRAM)
  message(STATUS "ccache not found: compiling without a compiler cache")
  return()
endif()

if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(cache_home "$ENV{XDG_CACHE_HOME}")
elseif(DEFINED ENV{HOME} AND IS_ABSOLUTE "$ENV{HOME}")
  set(cache_home "$ENV{HOME}/.cache")
else()
  message(STATUS "no home folder for the compiler cache: compiling without it")
  return()
endif()
set(Q7_CCACHE_DIR "${cache_home}/q7multilan/ccache" CACHE PATH "ccache's folder, outside the clone")
# All five trees of ./run test fill about 0.5 GB (compressed, with their debug
# information); past this size the oldest objects go first.
set(Q7_CCACHE_SIZE "3G" CACHE STRING "ccache's size cap")
# A folder that cannot be made or written means no cache, not a failed build.
execute_process(COMMAND mkdir -p "${Q7_CCACHE_DIR}" RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND test -w "${Q7_CCACHE_DIR}" RESULT_VARIABLE writable)
if(NOT made EQUAL 0 OR NOT writable EQUAL 0)
  message(STATUS "${Q7_CCACHE_DIR} cannot be written: compiling without a compiler cache")
  return()
endif()

# The precompiled headers of the test suites are reused through the cache too:
# ccache then hashes the header's own defines and takes the time macros as
# they were.
set(launcher ${Q7_ENV_PROGRAM}
  "CCACHE_DIR=${Q7_CCACHE_DIR}"
  "CCACHE_MAXSIZE=${Q7_CCACHE_SIZE}"
  "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
  CCACHE_NOHASHDIR=1
  "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
  ${Q7_CCACHE_PROGRAM})
set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
message(STATUS "compiling through ccache, its cache in ${Q7_CCACHE_DIR}")

# Where the Win32 build's cross-built libraries go (Q7_CROSS_PREFIX), and the
# lock that keeps two configures from building into one prefix at once.
#
# By default a folder outside the clone, named by a key of everything the
# libraries are built from: the Debian source version of each package, the
# build script and the two CMake files that give its arguments, and the cross
# toolchain's package versions. A fresh clone whose key matches reuses the
# libraries; any change to those makes a new folder, built anew. Where no
# cache folder can be written, the libraries are built inside the build tree
# as before. -DQ7_CROSS_PREFIX=DIR names a prefix of one's own instead.
include_guard(GLOBAL)

set(q7_cross_packages libsodium libsdl2 freetype harfbuzz libsdl2-ttf libsdl2-image)

# The key's text: one line per input, readable in the folder's key.txt.
function(q7_cross_key out_text)
  set(text "")
  foreach(package ${q7_cross_packages})
    execute_process(COMMAND apt-cache showsrc ${package} OUTPUT_VARIABLE showsrc ERROR_QUIET)
    string(REGEX MATCH "Version: ([^\n]+)" found "${showsrc}")
    string(APPEND text "source ${package} ${CMAKE_MATCH_1}\n")
  endforeach()
  foreach(file tools/cross/build_from_debian_source.sh cmake/CrossSdl.cmake cmake/Sodium.cmake)
    file(SHA256 ${PROJECT_SOURCE_DIR}/${file} sum)
    string(APPEND text "file ${file} ${sum}\n")
  endforeach()
  execute_process(
    COMMAND dpkg-query -W -f "\${Package} \${Version}\n"
            g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
    OUTPUT_VARIABLE toolchain ERROR_QUIET)
  execute_process(COMMAND ${CMAKE_C_COMPILER} --version OUTPUT_VARIABLE compiler ERROR_QUIET)
  string(REGEX REPLACE "\n.*" "" compiler "${compiler}")
  string(APPEND text "${toolchain}compiler ${compiler}\n")
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

# Entries not used for this many days are removed when another is used.
set(q7_cross_keep_days 30)

function(q7_cross_cache_prefix out_prefix)
  if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
    set(root "$ENV{XDG_CACHE_HOME}/q7multilan/cross-i686")
  elseif(DEFINED ENV{HOME} AND IS_ABSOLUTE "$ENV{HOME}")
    set(root "$ENV{HOME}/.cache/q7multilan/cross-i686")
  else()
    set(${out_prefix} "" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND mkdir -p "${root}" RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND test -w "${root}" RESULT_VARIABLE writable)
  if(NOT made EQUAL 0 OR NOT writable EQUAL 0)
    set(${out_prefix} "" PARENT_SCOPE)
    return()
  endif()
  q7_cross_key(text)
  string(SHA256 key "${text}")
  string(SUBSTRING "${key}" 0 16 key)
  set(entry "${root}/${key}")
  file(MAKE_DIRECTORY "${entry}")
  file(WRITE "${entry}/key.txt" "${text}")

  string(TIMESTAMP now "%s" UTC)
  file(GLOB entries LIST_DIRECTORIES true "${root}/*")
  foreach(other ${entries})
    if(IS_DIRECTORY "${other}" AND NOT other STREQUAL entry AND EXISTS "${other}/key.txt")
      file(TIMESTAMP "${other}/key.txt" used "%s" UTC)
      math(EXPR age_days "(${now} - ${used}) / 86400")
      if(age_days GREATER q7_cross_keep_days)
        message(STATUS "removing cross-built libraries unused for ${age_days} days: ${other}")
        file(REMOVE_RECURSE "${other}")
      endif()
    endif()
  endforeach()
  set(${out_prefix} "${entry}/i686" PARENT_SCOPE)
endfunction()

# Worked out at every configure, so that a changed input is seen in a build
# tree configured before.
set(Q7_CROSS_PREFIX "" CACHE PATH "Where cross-built libraries go (empty: the cache's entry for their key)")
if(Q7_CROSS_PREFIX STREQUAL "")
  q7_cross_cache_prefix(Q7_CROSS_PREFIX)
  if(Q7_CROSS_PREFIX STREQUAL "")
    set(Q7_CROSS_PREFIX "${PROJECT_SOURCE_DIR}/build/cross/i686")
  endif()
endif()
message(STATUS "cross-built libraries: ${Q7_CROSS_PREFIX}")

# Holds the prefix for the rest of the configure: a second configure with the
# same key waits, then finds the libraries built.
file(MAKE_DIRECTORY "${Q7_CROSS_PREFIX}")
file(LOCK "${Q7_CROSS_PREFIX}/.lock" GUARD PROCESS TIMEOUT 3600 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "cannot lock ${Q7_CROSS_PREFIX}/.lock: ${locked}")
endif()

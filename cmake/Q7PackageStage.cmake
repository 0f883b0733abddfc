# Run by cpack once the tree to package is installed in its staging folder
# (CPACK_TEMPORARY_INSTALL_DIRECTORY), before it is packed.

set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
# file(INSTALL) would put DESTDIR, which names the same folder, in front again.
unset(ENV{DESTDIR})
set(source "${CPACK_Q7_SOURCE_DIR}")

if(CPACK_GENERATOR STREQUAL "DEB")
  set(usr "${stage}${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(doc "${usr}/share/doc/q7multilan")

  # The configuration, as conffiles (packaging/debian/conffiles), and the
  # service, in the folder Debian 12's systemd reads.
  file(INSTALL "${source}/packaging/q7lanserver.conf" "${source}/packaging/q7frontend.conf"
       DESTINATION "${stage}/etc/q7multilan" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(INSTALL "${source}/packaging/q7lanserver.service"
       DESTINATION "${stage}/lib/systemd/system" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # q7frontend reads this machine's defaults beside itself.
  file(CREATE_LINK /etc/q7multilan/q7frontend.conf "${usr}/lib/q7multilan/q7frontend.conf" SYMBOLIC)

  file(INSTALL "${source}/packaging/debian/README.Debian" DESTINATION "${doc}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND gzip -9nc "${CPACK_Q7_BINARY_DIR}/packaging/changelog"
                  OUTPUT_FILE "${doc}/changelog.gz" RESULT_VARIABLE result ERROR_VARIABLE why)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot compress the changelog into ${doc}: ${why}")
  endif()

  # The compiler's notes, which nothing reads, as Debian's own packages drop them.
  file(GLOB_RECURSE shipped LIST_DIRECTORIES false "${usr}/lib/q7multilan/*")
  foreach(file IN LISTS shipped)
    if(NOT IS_SYMLINK "${file}")
      file(READ "${file}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        execute_process(COMMAND objcopy --remove-section=.comment "${file}" RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
          message(FATAL_ERROR "objcopy could not drop .comment from ${file}")
        endif()
      endif()
    endif()
  endforeach()
endif()

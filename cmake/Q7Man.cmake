# Manual pages from the programs' own --help and --version, where help2man is,
# with the NAME, EXAMPLES and FILES of packaging/man/PROGRAM.h2m, compressed
# as distributions ship them.
find_program(Q7_HELP2MAN help2man)
find_program(Q7_GZIP gzip)
if(Q7_HELP2MAN AND Q7_GZIP AND NOT CMAKE_CROSSCOMPILING)
  set(man_pages)
  foreach(program q7frontend q7lanserver)
    set(include ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    # -n: no time stamp in the archive, so the same page makes the same file.
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${Q7_HELP2MAN} --no-info --no-discard-stderr --include=${include} --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${Q7_GZIP} -9nf ${page}
      DEPENDS ${program} ${include}
      COMMENT "Writing the manual page of ${program}")
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(q7man ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

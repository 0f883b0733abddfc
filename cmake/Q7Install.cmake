# What `cmake --install` puts where, the CMake package for embedders, and the .deb.
#
# The programs find the module, the host libraries and the archive beside
# themselves, so they are installed together in one folder: bin/ on Windows,
# lib/q7multilan/ elsewhere, with links to the programs in bin/.

if(WIN32)
  set(Q7_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(Q7_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/q7multilan)
endif()
set(Q7_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Q7MultiLAN)

install(TARGETS Q7MultiLAN Q7Host Q7Win Q7Net Q7Lang KeltoD
  EXPORT Q7MultiLANTargets
  RUNTIME DESTINATION ${Q7_PROGRAM_DIR} COMPONENT runtime
  LIBRARY DESTINATION ${Q7_PROGRAM_DIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS q7frontend q7lanserver
  RUNTIME DESTINATION ${Q7_PROGRAM_DIR} COMPONENT runtime)
if(TARGET Q7WinSdlLibrary)
  # The window, which q7frontend loads from its own folder when one is asked for.
  install(TARGETS Q7WinSdlLibrary LIBRARY DESTINATION ${Q7_PROGRAM_DIR} COMPONENT runtime)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/archive/ DESTINATION ${Q7_PROGRAM_DIR}/data COMPONENT runtime)
if(WIN32 AND TARGET Q7WinSdlLibrary)
  # The window's fonts travel with the Windows programs.
  install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/fonts DESTINATION ${Q7_PROGRAM_DIR} COMPONENT runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/frontend/q7frontend/sample_games.txt
              ${PROJECT_SOURCE_DIR}/frontend/q7frontend/demo_tour.txt
        DESTINATION ${Q7_PROGRAM_DIR} COMPONENT runtime)

if(NOT WIN32)
  # Relative links, so the tree can be moved or unpacked under another root.
  foreach(program q7frontend q7lanserver)
    install(CODE "
      set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(MAKE_DIRECTORY \"\${bin}\")
      file(CREATE_LINK \"../${Q7_PROGRAM_DIR}/${program}\" \"\${bin}/${program}\" SYMBOLIC)
      message(STATUS \"Installing: \${bin}/${program} -> ../${Q7_PROGRAM_DIR}/${program}\")"
      COMPONENT runtime)
  endforeach()
endif()

# The headers an embedder needs: the module's interface record and INIT_PARAMS,
# the server's message records they name, the host contracts, and our host
# libraries' own interfaces (control model, script, loopback network, journal).
install(FILES ${PROJECT_SOURCE_DIR}/module/module_entry.h DESTINATION ${Q7_INSTALL_INCLUDEDIR}/module COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/link/server_messages.h DESTINATION ${Q7_INSTALL_INCLUDEDIR}/link COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/ DESTINATION ${Q7_INSTALL_INCLUDEDIR}/host COMPONENT development
        FILES_MATCHING PATTERN "*.h")
foreach(library q7host q7win q7net q7lang keltod)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/frontend/${library}/ DESTINATION ${Q7_INSTALL_INCLUDEDIR}/frontend/${library}
          COMPONENT development FILES_MATCHING PATTERN "*_host.h" PATTERN "q7host.h")
endforeach()

include(CMakePackageConfigHelpers)
install(EXPORT Q7MultiLANTargets NAMESPACE Q7MultiLAN:: DESTINATION ${Q7_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/Q7MultiLANConfig.cmake.in
  ${CMAKE_BINARY_DIR}/Q7MultiLANConfig.cmake INSTALL_DESTINATION ${Q7_CMAKE_DIR}
  PATH_VARS Q7_PROGRAM_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/Q7MultiLANConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/Q7MultiLANConfig.cmake ${CMAKE_BINARY_DIR}/Q7MultiLANConfigVersion.cmake
        DESTINATION ${Q7_CMAKE_DIR} COMPONENT development)

# The licence and the copyright of everything shipped, and the changes.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME COPYRIGHT.txt COMPONENT runtime)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/q7multilan COMPONENT runtime)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Q7Man.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Q7Package.cmake)

# The packages, made with cpack in the build folder:
#   native build: cpack -G DEB     q7multilan_VERSION_amd64.deb
#   Win32 build:  cpack            Q7MultiLAN-VERSION-win32.exe (NSIS) and .zip
# What only a package carries (the Debian package's /etc files, service and
# changelog) is added to the staged tree by Q7PackageStage.cmake.

set(Q7_PACKAGE_CONTACT "Q7MultiLAN developers <maintainers@q7multilan.invalid>" CACHE STRING
    "The Maintainer of the Debian package: NAME <ADDRESS>")

set(CPACK_PACKAGE_NAME q7multilan)
set(CPACK_PACKAGE_VENDOR "Q7MultiLAN developers")
set(CPACK_PACKAGE_CONTACT "${Q7_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LAN game screen module with its host front end and LAN game server")
set(CPACK_PACKAGE_DESCRIPTION "\
Q7MultiLAN is the LAN game screen of a game's front end: a module that lists
the games a LAN server announces, joins one (with its password, if it has
one) or creates a new one, and hands the choice back to the program that
loaded it.

This package holds that module with the host side written for it: the front
end q7frontend, which finds a server on the local network (or hosts one),
shows the screen in a window and carries out the player's choice, and the LAN
game server q7lanserver, with a systemd service for it. Passwords never leave
the front end they were typed into: the server keeps salted verifiers, and
front ends prove them over an encrypted, authenticated channel.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Read by Q7PackageStage.cmake.
set(CPACK_Q7_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_Q7_BINARY_DIR ${CMAKE_BINARY_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/Q7PackageStage.cmake)

if(WIN32)
  # A player's package: the programs and what they need, not the headers and
  # CMake files for embedders.
  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_PACKAGE_FILE_NAME Q7MultiLAN-${PROJECT_VERSION}-win32)
  set(CPACK_COMPONENTS_ALL runtime)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/Q7PackageGenerator.cmake)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Q7MultiLAN)
  set(CPACK_NSIS_PACKAGE_NAME Q7MultiLAN)
  set(CPACK_NSIS_DISPLAY_NAME "Q7MultiLAN ${PROJECT_VERSION}")
  # Program Files (the 32-bit one on a 64-bit Windows), a Start-menu entry
  # for the front end, and an uninstaller listed with the system's programs.
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
  set(CPACK_PACKAGE_EXECUTABLES q7frontend "Q7MultiLAN")
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY bin)
  set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\q7frontend.exe)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_MODIFY_PATH OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # deb-systemd-invoke and deb-systemd-helper, for the maintainer scripts.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.52)")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-dejavu-core)
  # Our own scripts: the ones CPack writes would run ldconfig, which the
  # private libraries in /usr/lib/q7multilan do not need.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
      ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
      ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
      ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
endif()
include(CPack)

# Install rules: the shared and the static library, the headers, an exported
# CMake package (find_package(Sandrel) gives Sandrel::sandrel and
# Sandrel::sandrel_static) and a pkg-config file for each library.
include(CMakePackageConfigHelpers)

set(SANDREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sandrel)

install(TARGETS sandrel sandrel_static EXPORT SandrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Sandrel)

install(EXPORT SandrelTargets
  NAMESPACE Sandrel::
  DESTINATION ${SANDREL_CMAKE_DIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/SandrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/SandrelConfig.cmake
  INSTALL_DESTINATION ${SANDREL_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/SandrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/SandrelConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/SandrelConfigVersion.cmake
  DESTINATION ${SANDREL_CMAKE_DIR})

# The pkg-config file finds its prefix relative to itself, so an installed
# tree can be moved.
file(RELATIVE_PATH SANDREL_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" SANDREL_PC_TO_PREFIX "${SANDREL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/sandrel.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/sandrel.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sandrel-static.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/sandrel-static.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sandrel.pc
  ${CMAKE_CURRENT_BINARY_DIR}/sandrel-static.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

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
# A program that links the static library with a C compiler (or a linker
# that adds no C++ runtime) needs the C++ runtime the library was built
# with: the compiler's own implicit libraries, less the C library and the
# compiler support that every link has anyway.
set(SANDREL_PC_CXX_RUNTIME "")
foreach(library IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
  if(NOT library MATCHES "^(c|gcc|gcc_s|gcc_eh|mingw32|moldname|mingwex|msvcrt|kernel32|advapi32|shell32|user32)$"
     AND NOT library MATCHES "[/\\]")
    list(APPEND SANDREL_PC_CXX_RUNTIME "-l${library}")
  endif()
endforeach()
list(REMOVE_DUPLICATES SANDREL_PC_CXX_RUNTIME)
list(JOIN SANDREL_PC_CXX_RUNTIME " " SANDREL_PC_CXX_RUNTIME)

configure_file(${CMAKE_CURRENT_LIST_DIR}/sandrel.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/sandrel.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sandrel-static.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/sandrel-static.pc @ONLY)
# The licence travels with the headers and libraries.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sandrel.pc
  ${CMAKE_CURRENT_BINARY_DIR}/sandrel-static.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

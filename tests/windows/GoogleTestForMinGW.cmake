# GoogleTest for the Windows cross build, compiled from the distribution's
# GoogleTest sources with the cross compiler.
#
# The mingw preset includes this file right after project(Sandrel). It adds
# the GoogleTest sources as a subproject and puts a package configuration
# in front of find_package, so find_package(GTest) and the GTest::gtest,
# GTest::gtest_main, GTest::gmock and GTest::gmock_main targets work as they
# do with an installed GoogleTest.
if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32 OR TARGET GTest::gtest)
  return()
endif()

set(SANDREL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources to build for the cross build")
if(NOT EXISTS ${SANDREL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR
    "No GoogleTest sources in ${SANDREL_GOOGLETEST_SOURCE_DIR}; install the "
    "googletest package or set SANDREL_GOOGLETEST_SOURCE_DIR.")
endif()

set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${SANDREL_GOOGLETEST_SOURCE_DIR}
  ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest names its targets GTest::gtest and so on itself; older
# releases did not.
foreach(target gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()

file(STRINGS ${SANDREL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt
  SANDREL_GOOGLETEST_VERSION_LINE REGEX "set\\(GOOGLETEST_VERSION ")
string(REGEX REPLACE ".*GOOGLETEST_VERSION ([0-9.]+).*" "\\1"
  SANDREL_GOOGLETEST_VERSION "${SANDREL_GOOGLETEST_VERSION_LINE}")

set(SANDREL_GTEST_CONFIG_DIR ${CMAKE_BINARY_DIR}/googletest-config)
file(WRITE ${SANDREL_GTEST_CONFIG_DIR}/GTestConfig.cmake
  "# GoogleTest is part of this build (see GoogleTestForMinGW.cmake).\n"
  "foreach(target gtest gtest_main gmock gmock_main)\n"
  "  if(NOT TARGET GTest::\${target})\n"
  "    set(GTest_FOUND FALSE)\n"
  "    set(GTest_NOT_FOUND_MESSAGE \"GTest::\${target} is not defined\")\n"
  "    return()\n"
  "  endif()\n"
  "endforeach()\n"
  "set(GTest_FOUND TRUE)\n")
file(WRITE ${SANDREL_GTEST_CONFIG_DIR}/GTestConfigVersion.cmake
  "set(PACKAGE_VERSION ${SANDREL_GOOGLETEST_VERSION})\n"
  "set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
  "if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)\n"
  "  set(PACKAGE_VERSION_EXACT TRUE)\n"
  "endif()\n")
set(GTest_DIR ${SANDREL_GTEST_CONFIG_DIR} CACHE PATH
  "GoogleTest package configuration of the cross build" FORCE)

# Temporary directories, host paths and FOURCCs for tests and benchmarks;
# needs only the public header, so programs of the shared library use it
# too.
if(NOT TARGET sandrel_test_files)
  add_library(sandrel_test_files STATIC ${CMAKE_CURRENT_LIST_DIR}/TestFiles.cpp)
  target_include_directories(sandrel_test_files PUBLIC
    ${CMAKE_CURRENT_LIST_DIR}/.. ${PROJECT_SOURCE_DIR}/Utilities/Sandrel/include)
  target_compile_features(sandrel_test_files PUBLIC cxx_std_20)
  sandrel_warnings(sandrel_test_files)
endif()

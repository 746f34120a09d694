# Support shared by the tests and the benchmarks. Temporary directories,
# host paths and FOURCCs:
# need only the public header, so programs of the shared library use them
# too.
if(NOT TARGET sandrel_test_files)
  add_library(sandrel_test_files STATIC ${CMAKE_CURRENT_LIST_DIR}/TestFiles.cpp)
  target_include_directories(sandrel_test_files PUBLIC
    ${CMAKE_CURRENT_LIST_DIR}/.. ${PROJECT_SOURCE_DIR}/Utilities/Sandrel/include)
  target_compile_features(sandrel_test_files PUBLIC cxx_std_20)
  sandrel_warnings(sandrel_test_files)
endif()

# File services that keep files in memory, over the static library's seam,
# and the paged file they (and the crash replays) keep bytes in; they are
# read back through the reader's ByteSource.
if(NOT TARGET sandrel_memory_files)
  add_library(sandrel_memory_files STATIC ${CMAKE_CURRENT_LIST_DIR}/MemoryFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SparseFile.cpp)
  target_link_libraries(sandrel_memory_files PUBLIC sandrel_static sandrel_test_files sandrel_avi_reader)
  sandrel_warnings(sandrel_memory_files)
endif()

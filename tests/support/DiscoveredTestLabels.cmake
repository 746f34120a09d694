# Gives every test that gtest_discover_tests finds in a target several
# labels. The discovery passes its PROPERTIES through a command line, which
# flattens a list value: LABELS "a;b" would arrive as LABELS a and a stray
# property named b. A file included after the discovered tests sets the
# labels on the list of names the discovery leaves behind.
function(sandrel_label_discovered_tests target)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${script}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARGN}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

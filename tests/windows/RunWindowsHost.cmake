# Runs the Windows host program (under the emulator when one is given) so
# that it writes a fresh file; fails when the program fails or writes
# nothing.
#
#   cmake -DPROGRAM=<host.exe> -DFILE=<output.avi> -DFRAMES=<n>
#         [-DEMULATOR=<wine>] -P RunWindowsHost.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable PROGRAM FILE FRAMES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

# The program is given the file's name and runs in its directory, so no
# host path has to be translated into a Windows path.
get_filename_component(directory ${FILE} DIRECTORY)
get_filename_component(name ${FILE} NAME)
file(REMOVE ${FILE})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${name} ${FRAMES}
  WORKING_DIRECTORY ${directory}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
message(STATUS "${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${result}")
endif()
if(NOT EXISTS ${FILE})
  message(FATAL_ERROR "${PROGRAM} wrote no ${FILE}")
endif()

# Runs the demo program (under the emulator when one is given) for one
# second of video and checks with ffprobe, without warnings, that the file
# holds its 25 frames and its tone. Prints "ffprobe not found" (taken as a
# skip) when ffprobe is absent.
#
#   cmake -DPROGRAM=<sandrel_demo.exe> -DDIRECTORY=<dir> [-DEMULATOR=<wine>]
#         -P RunDemo.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable PROGRAM DIRECTORY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY ${DIRECTORY})
set(file ${DIRECTORY}/demo.avi)
file(REMOVE ${file})
# The program is given a bare file name and runs in the directory, so no
# host path has to be translated into a Windows path.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} -o demo.avi -d 1
  WORKING_DIRECTORY ${DIRECTORY}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
message(STATUS "${output}${errors}")
if(NOT result EQUAL 0 OR NOT EXISTS ${file})
  message(FATAL_ERROR "${PROGRAM} failed (${result}) or wrote no ${file}")
endif()

find_program(FFPROBE ffprobe)
if(NOT FFPROBE)
  message(STATUS "ffprobe not found: the check of ${file} is skipped")
  return()
endif()
execute_process(
  COMMAND ${FFPROBE} -v warning -count_packets
    -show_entries stream=codec_type,nb_read_packets
    -of compact=nokey=1 ${file}
  OUTPUT_VARIABLE report ERROR_VARIABLE warnings RESULT_VARIABLE result)
message(STATUS "ffprobe ${file}:\n${report}${warnings}")
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "ffprobe failed or warned on ${file}")
endif()
if(NOT report MATCHES "stream\\|video\\|25\n" OR NOT report MATCHES "stream\\|audio\\|")
  message(FATAL_ERROR "expected 25 video frames and an audio stream")
endif()

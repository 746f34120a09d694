# Checks with ffprobe that an AVI file is read as one raw video stream of
# the expected size and frame count. Prints "ffprobe not found" (which the
# test takes as a skip) when ffprobe is absent.
#
#   cmake -DFILE=<file.avi> -DFRAMES=<n> -DWIDTH=<w> -DHEIGHT=<h>
#         [-DSTREAMS=<streams in the file, 1>] [-DFFPROBE=<ffprobe>]
#         -P ProbeAvi.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable FILE FRAMES WIDTH HEIGHT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
if(NOT DEFINED STREAMS)
  set(STREAMS 1)
endif()
if(NOT EXISTS ${FILE})
  message(FATAL_ERROR "${FILE} was not written")
endif()
if(NOT FFPROBE)
  find_program(FFPROBE ffprobe)
endif()
if(NOT FFPROBE)
  message(STATUS "ffprobe not found: the check of ${FILE} is skipped")
  return()
endif()

execute_process(
  COMMAND ${FFPROBE} -v error -count_packets -select_streams v:0
    -show_entries stream=codec_name,width,height,nb_read_packets
    -show_entries format=format_name,nb_streams
    -of default=noprint_wrappers=1 ${FILE}
  OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE result)
message(STATUS "ffprobe ${FILE}:\n${report}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ffprobe failed on ${FILE}: ${result}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "ffprobe reported errors for ${FILE}")
endif()

set(expected
  "format_name=avi"
  "nb_streams=${STREAMS}"
  "codec_name=rawvideo"
  "width=${WIDTH}"
  "height=${HEIGHT}"
  "nb_read_packets=${FRAMES}")
foreach(line IN LISTS expected)
  string(FIND "${report}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "ffprobe did not report ${line} for ${FILE}")
  endif()
endforeach()

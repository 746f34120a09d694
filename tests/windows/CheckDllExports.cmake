# Checks the export table of sandrel.dll against the checked-in list of
# the public interface (tests/package/exports.txt, its names for all
# systems and those marked "windows:"): demangled and sorted, the two must
# be the same.
#
#   cmake -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -DDLL=<sandrel.dll>
#         -DEXPECTED=<exports.txt> -P CheckDllExports.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable OBJDUMP CXXFILT DLL EXPECTED)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${result}")
endif()

# The names follow the "[Ordinal/Name Pointer] Table" line, one per line
# as "\t[   n] name", up to the next empty line.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${start} -1 table)
string(REPLACE "\n" ";" lines "${table}")
set(mangled)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] +([^ \t]+)")
    list(APPEND mangled ${CMAKE_MATCH_1})
  elseif(mangled AND line STREQUAL "")
    break()
  endif()
endforeach()
list(LENGTH mangled count)
if(count EQUAL 0)
  message(FATAL_ERROR "${DLL} exports no names")
endif()

execute_process(COMMAND ${CXXFILT} ${mangled}
  OUTPUT_VARIABLE demangled RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CXXFILT} failed: ${result}")
endif()
string(STRIP "${demangled}" demangled)
string(REPLACE "\n" ";" exports "${demangled}")

list(REMOVE_DUPLICATES exports)
list(SORT exports)

file(STRINGS ${EXPECTED} lines)
set(expected)
foreach(line IN LISTS lines)
  if(line MATCHES "^windows: (.+)$")
    list(APPEND expected "${CMAKE_MATCH_1}")
  elseif(NOT line MATCHES "^(#|posix: |$)")
    list(APPEND expected "${line}")
  endif()
endforeach()
list(REMOVE_DUPLICATES expected)
list(SORT expected)

set(failures)
foreach(name IN LISTS exports)
  if(NOT name IN_LIST expected)
    list(APPEND failures "exported but not listed: ${name}")
  endif()
endforeach()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST exports)
    list(APPEND failures "listed but not exported: ${name}")
  endif()
endforeach()

list(JOIN exports "\n  " listing)
message(STATUS "${DLL} exports ${count} names:\n  ${listing}")
if(failures)
  list(JOIN failures "\n" report)
  message(FATAL_ERROR "${report}")
endif()

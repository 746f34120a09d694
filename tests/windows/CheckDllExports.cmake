# Checks the export table of sandrel.dll: the members of the class Sandrel,
# the six chunk routines, the repair's C functions and the other C
# functions (error details, the C interface), and no other name.
#
#   cmake -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -DDLL=<sandrel.dll>
#         -P CheckDllExports.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable OBJDUMP CXXFILT DLL)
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

set(routines
  "mmmCreateChunk(void*, mmmck*, int)"
  "mmmWrite(void*, mmmck*, void const*, unsigned int)"
  "mmmSkip(void*, mmmck*, unsigned int)"
  "mmmAscend(void*, mmmck*, int)"
  "mmmWriteChunk(void*, unsigned int, void const*, unsigned int, mmmck*)"
  "mmmWriteToFile(void*, void const*, unsigned int)"
  "SandrelRepairFile"
  "SandrelRepairFileWithProgress"
  "SandrelRepairStatusText")
set(c_functions SandrelLastError SandrelClearError SandrelErrorText
  SandrelWriterCreate SandrelWriterDestroy SandrelWriterOpen
  SandrelWriterAddStream SandrelWriterWrite SandrelWriterAddMarker
  SandrelWriterClose SandrelWriterStatus SandrelWriterSetOptions)
list(APPEND routines ${c_functions})
set(required ${routines}
  "Sandrel::Sandrel()"
  "Sandrel::~Sandrel()"
  "Sandrel::Open(wchar_t const*, MainAVIHeader const*)"
  "Sandrel::AddStream(int*, AVIStreamHeader const*, void const*, int)"
  "Sandrel::Write(int, void const*, unsigned int, unsigned short, unsigned int)"
  "Sandrel::AddMarker(long long, long long, char const*, char const*, char const*, char const*)"
  "Sandrel::Close(unsigned int, unsigned int)"
  "Sandrel::Status(SandrelStatus*) const"
  "Sandrel::SetOptions(SandrelOptions const*)")

set(failures)
foreach(name IN LISTS exports)
  list(FIND routines "${name}" routine)
  if(routine EQUAL -1 AND NOT name MATCHES "^Sandrel::")
    list(APPEND failures "unexpected export: ${name}")
  endif()
endforeach()
foreach(name IN LISTS required)
  list(FIND exports "${name}" found)
  if(found EQUAL -1)
    list(APPEND failures "missing export: ${name}")
  endif()
endforeach()

list(JOIN exports "\n  " listing)
message(STATUS "${DLL} exports ${count} names:\n  ${listing}")
if(failures)
  list(JOIN failures "\n" report)
  message(FATAL_ERROR "${report}")
endif()

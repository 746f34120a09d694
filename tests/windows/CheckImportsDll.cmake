# Checks the DLLs a Windows program or DLL imports: none of the MinGW
# runtime (everything of it is linked statically) and, when REQUIRED is
# given, that DLL (a host links sandrel.dll, not a copy of the library).
#
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<file> [-DREQUIRED=<name.dll>]
#         -P CheckImportsDll.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
  OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed: ${result}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
message(STATUS "${PROGRAM} imports: ${imports}")
if(REQUIRED AND NOT "DLL Name: ${REQUIRED}" IN_LIST imports)
  message(FATAL_ERROR "${PROGRAM} does not import ${REQUIRED}")
endif()
foreach(import IN LISTS imports)
  if(import MATCHES "libstdc\\+\\+|libgcc|libwinpthread")
    message(FATAL_ERROR "${PROGRAM} needs a MinGW runtime DLL: ${import}")
  endif()
endforeach()

# The Windows file layer: the system's files (HandleFile, Win32FileSystem),
# the Windows file calls behind the host services table, the volume's largest
# file and the code page conversions.
list(APPEND SANDREL_SOURCES
  platform/win32/Win32FileServices.cpp
  platform/win32/HandleFile.cpp
  platform/win32/Win32FileSystem.cpp
  platform/win32/FileCalls.cpp
  platform/win32/FilePointer.cpp
  platform/win32/VolumeLimits.cpp
  platform/win32/TextConversion.cpp
  platform/win32/Utf8Path.cpp
  platform/win32/SystemError.cpp
  platform/win32/Clock.cpp
)

# The DLL is named sandrel.dll, as Windows hosts load it; its import
# library keeps the MinGW name libsandrel.dll.a.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

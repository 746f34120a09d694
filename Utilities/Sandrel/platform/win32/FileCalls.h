// Creating, writing and closing files with the Windows file calls.
#pragma once

#include "../HostServices.h"

namespace sandrel::host::win32 {

/// CreateFileW with the given access, share mode, disposition and
/// attributes, no security attributes and no template. INVALID_HANDLE_VALUE
/// on failure, a null path included.
Handle CreateOutputFile(const PathChar *path, uint32_t access,
                        uint32_t shareMode, uint32_t disposition,
                        uint32_t attributes);

/// WriteFile of count bytes at the current position, without an overlapped
/// structure. True when the call succeeds and all count bytes were
/// transferred; *transferred (when given) receives the count written. A
/// count of 0 succeeds on an open handle, even with a null buffer.
bool WriteBytes(Handle file, const void *data, uint32_t count,
                uint32_t *transferred);

/// SetEndOfFile: the file ends at the current file pointer. False on
/// failure and for INVALID_HANDLE_VALUE or null.
bool TruncateFile(Handle file);

/// Raises the file's allocation size (SetFileInformationByHandle with
/// FILE_ALLOCATION_INFO) to offset + length where it is smaller; the file's
/// end stays. kUnsupported where the file system takes no allocation size.
Room ReserveRoom(Handle file, uint64_t offset, uint64_t length);

/// FlushFileBuffers: the file's data and metadata reach the device.
bool SyncFile(Handle file);

/// CloseHandle; false on failure and for INVALID_HANDLE_VALUE or null,
/// which are never closed (INVALID_HANDLE_VALUE is also the pseudo handle
/// of the current process).
bool CloseFile(Handle file);

} // namespace sandrel::host::win32

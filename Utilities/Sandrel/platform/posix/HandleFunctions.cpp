// The exported functions through which a host gets and releases a handle
// for the chunk routines.
#include "../HostServices.h"

SandrelHandle SandrelCreateFile(const SandrelPathChar *path) {
  using namespace sandrel::host;
  return Files().CreateOutputFile(path, kAccessReadWrite, kShareRead,
                                  kCreateAlways, kAttributeNormal);
}

int32_t SandrelCloseFile(SandrelHandle file) {
  return sandrel::host::Files().CloseFile(file) ? 1 : 0;
}

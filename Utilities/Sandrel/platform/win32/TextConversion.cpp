/*
 * Hands the host's conversions between code page text and UTF-16 to the Windows calls through two
 * layers: the functions of sandrel::host forward to the win32 ones, which make the system call.
 * Nothing is buffered, retried or terminated on the way, so lengths, flags and the 0 of a failure
 * pass through unchanged.
 */
#include "TextConversion.h"
#include "../TextConversion.h"

namespace sandrel::host::win32 {

// Code page numbers reach Windows untranslated, so a constant that differed would select another
// code page; the build stops instead.
static_assert(kCodePageThreadAnsi == CP_THREAD_ACP && kCodePageUtf8 == CP_UTF8,
              "the code pages of the file services are the Windows ones");

int MultiByteToWide(uint32_t codePage, uint32_t flags, const char *text,
                    int bytes, WideChar *out, int outUnits) {
  return MultiByteToWideChar(codePage, flags, text, bytes, out, outUnits);
}

int WideToMultiByte(uint32_t codePage, uint32_t flags, const WideChar *text,
                    int units, char *out, int outBytes) {
  return WideCharToMultiByte(codePage, flags, text, units, out, outBytes,
                             nullptr, nullptr);
}

} // namespace sandrel::host::win32

namespace sandrel::host {

int SystemMultiByteToWide(uint32_t codePage, uint32_t flags, const char *text,
                          int bytes, WideChar *out, int outUnits) {
  return win32::MultiByteToWide(codePage, flags, text, bytes, out, outUnits);
}

bool SystemThreadTextIsUtf8(const char * /*text*/) {
  return false; // the conversions are the system's, and cheap
}

int SystemWideToMultiByte(uint32_t codePage, uint32_t flags,
                          const WideChar *text, int units, char *out,
                          int outBytes) {
  return win32::WideToMultiByte(codePage, flags, text, units, out, outBytes);
}

} // namespace sandrel::host

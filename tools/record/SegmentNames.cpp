// Numbered file names; see SegmentNames.h.
#include "SegmentNames.h"

#include <cstdio>

namespace sandrel::record {

std::string SegmentPath(const std::string &output, unsigned number) {
  // The extension is what follows the last dot of the last path component.
  const size_t slash = output.find_last_of('/');
  const size_t dot = output.find_last_of('.');
  const bool hasExtension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExtension ? output.substr(0, dot) : output;
  const std::string extension = hasExtension ? output.substr(dot) : "";
  char digits[16];
  std::snprintf(digits, sizeof digits, "-%03u", number);
  return stem + digits + extension;
}

} // namespace sandrel::record

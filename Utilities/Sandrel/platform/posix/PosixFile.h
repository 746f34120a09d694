// The file object behind a handle of the POSIX layer.
#pragma once

struct SandrelFile {
  int descriptor;
};

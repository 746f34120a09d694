// The repair reads and writes little-endian numbers through format/.
#pragma once

#include "../format/LittleEndian.h"

namespace sandrel::repair {

using format::Get16;
using format::Get32;
using format::Get64;
using format::Put16;
using format::Put32;
using format::Put64;

} // namespace sandrel::repair

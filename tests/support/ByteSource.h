// The tests' name for the reader's ByteSource (tools/avi/ByteSource.h).
#pragma once

#include "avi/ByteSource.h"

namespace sandrel::test {

using ::sandrel::avi::ByteSource;
using ::sandrel::avi::DiskFile;
using ::sandrel::avi::FileSource;

} // namespace sandrel::test

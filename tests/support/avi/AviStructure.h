// The tests' name for the reader's structure checker
// (tools/avi/AviStructure.h): sandrel::test::avi::CheckAviStructure and the
// report types are those of sandrel::avi.
#pragma once

#include "avi/AviStructure.h"
#include "support/ByteSource.h"

namespace sandrel::test::avi {

using namespace ::sandrel::avi;

} // namespace sandrel::test::avi

// The platform's own file services and the standard heap, each behind a
// layer that records its failures in the calling thread's error record.
// These are the services in force unless a test puts others in force.
#pragma once

#include "HostServices.h"

namespace sandrel::host {

FileServices &RecordingPlatformFiles();
HeapServices &RecordingStandardHeap();

} // namespace sandrel::host

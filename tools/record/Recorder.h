// The recording: packets from the input into one AVI file, or into
// numbered files of --segment-every each, with the markers of the input's
// chapters, the --markers-from lines and the keys, until the input ends,
// a signal asks to stop, or the file can take no more.
#pragma once

#include "RecordOptions.h"

namespace sandrel::record {

/// Exit codes of `sandrel record`.
enum RecordExit : int {
  kRecorded = 0,      ///< finished: the input ended, or a signal stopped it
  kStoppedEarly = 1,  ///< a full disk, a limit or a write error stopped it;
                      ///< the file holds what was written
  kCannotStart = 2,   ///< an unreadable input, no stream AVI can carry, an
                      ///< output that cannot be created, a bad option
  kUnfinished = 3,    ///< a file could not be finished (sandrel repair)
};

int Record(const RecordOptions &options);

} // namespace sandrel::record

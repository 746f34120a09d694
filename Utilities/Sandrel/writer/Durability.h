// Durability on request (SandrelOptions.syncMilliseconds): the writer syncs
// its file at most that long after data was written, and always where the
// crash protocol needs an order the page cache does not keep on its own:
// the provisional header before the first chunk counts as safe, the head
// copy before the header lists are rewritten in place (and the rewrite
// before the copy is zeroed), and everything before the final "AVI " (and
// that, before Close returns). Without the option nothing is synced.
//
// Without write-behind the syncs run on the caller's thread: a Write that
// comes syncMilliseconds or more after the oldest data not yet synced syncs
// before its chunk, so data written last waits for the next Write or Close.
#pragma once

#include <cstdint>

#include "../platform/File.h"
#include "../platform/Clock.h"
#include "WriterSide.h"

namespace sandrel::writer {

/// Syncs the file and starts the interval again. False on failure (the
/// error record says why).
bool SyncNow(WriterSide &side, platform::File &file);

/// A point of the crash protocol: syncs when the option asks for syncs.
inline bool SyncPoint(WriterSide &side, platform::File &file) {
  return side.options.syncMilliseconds == 0 || SyncNow(side, file);
}

/// A point of the crash protocol where nothing follows the file's last
/// chunk or list yet: an empty "JUNK" header goes to `end` first (what the
/// writer writes next takes its place), so that whatever a power cut keeps
/// of the writes behind the sync, the repair finds the chunk before `end`
/// followed by a header and takes it as whole. The position is `end`
/// afterwards.
bool SyncPointAt(WriterSide &side, SandrelHandle file, uint64_t end);

/// Before a chunk: syncs when the oldest data not yet synced is due.
inline bool SyncIfDue(WriterSide &side, platform::File &file) {
  if (side.options.syncMilliseconds == 0 || side.unsyncedSince == 0) {
    return true;
  }
  const uint64_t now = host::MonotonicMilliseconds();
  return now - side.unsyncedSince < side.options.syncMilliseconds ||
         SyncNow(side, file);
}

/// After a chunk: notes when the data not yet synced began.
inline void NoteUnsynced(WriterSide &side) {
  if (side.options.syncMilliseconds != 0 && side.unsyncedSince == 0) {
    // 0 stands for none; a clock that reads 0 counts from 1.
    const uint64_t now = host::MonotonicMilliseconds();
    side.unsyncedSince = now != 0 ? now : 1;
  }
}

} // namespace sandrel::writer

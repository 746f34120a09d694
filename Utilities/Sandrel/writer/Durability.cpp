/*
 * Forces written data to disk, ensuring that a refusal leaves an error record, and can first put a
 * placeholder chunk header behind the data.
 */
#include "Durability.h"

#include <cstring>

#include "../platform/ErrorRecord.h"
#include "Output.h"

namespace sandrel::writer {

bool SyncNow(WriterSide &side, platform::File &file) {
  const SandrelError before = errors::Current();
  // Cleared so that a code read after a refusal comes from this sync; 0 selects the fallback text.
  errors::ClearSystemError();
  if (!file.Sync()) {
    // A layer that recorded nothing of its own gets the record here.
    const int32_t error = errors::SystemError();
    if (std::strcmp(before.message, errors::Current().message) == 0) {
      errors::Record(SANDREL_OP_SYNC, error,
                     error != 0 ? nullptr : "the file layer refused",
                     "cannot make the file durable");
    }
    // unsyncedSince keeps its value, so the data still counts as not synced.
    return false;
  }
  side.unsyncedSince = 0;
  return true;
}

bool SyncPointAt(WriterSide &side, SandrelHandle file, uint64_t end) {
  if (side.options.syncMilliseconds == 0) {
    return true;
  }
  static constexpr uint8_t kMark[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
  // Seeking back precedes the sync, so even a failed sync leaves the position at end.
  return out::SeekTo(file, end) &&
         out::WriteToFile(file, kMark, sizeof kMark) == 0 &&
         out::SeekTo(file, end) && SyncNow(side, OutputOf(file).File());
}

} // namespace sandrel::writer

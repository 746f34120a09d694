// Room in the header region for what comes after the first Write: markers
// added while recording and streams added late. The first Write reserves
// it beside what the streams and markers held then need; AddMarker and
// AddStream take from it, and a stream not yet added keeps its share until
// it comes or the file ends.
//
// What the region must hold by Close is reckoned with every super index at
// the most entries it can have: one per segment the file may have, no more
// than the capacity each stream's table has.
#include <algorithm>

#include "../markers/MarkerRecord.h"
#include "../format/HeaderReserve.h"
#include "Internals.h"
#include "WriterSide.h"
#include "WriterState.h"

using namespace sandrel;
using namespace sandrel::writer;
using namespace sandrel::format;

namespace {

/// Room a marker is counted at when the room for markers to come is
/// reckoned from a count: one with a duration and a text of up to 47 bytes
/// (NUL included).
constexpr uint64_t kMarkerAllowance = 112;
/// Markers an hour holds at one a second: the room of a recording that
/// announces no length.
constexpr uint64_t kHourOfMarkers = 3600;
/// The default room for markers stops here.
constexpr uint64_t kMarkerRoomCap = uint64_t{4} << 20;
/// Streams that may come after the first Write unless the host says
/// otherwise, and the format block each is counted with (a
/// WAVEFORMATEXTENSIBLE or BITMAPINFOHEADER with room for codec data).
constexpr uint32_t kDefaultLateStreams = 2;
constexpr uint32_t kLateFormatBytes = 256;

/// The announced length in seconds, rounded up, from dwTotalFrames and the
/// first video stream's rate (or the main header's frame time); 0 when
/// there is none.
uint64_t AnnouncedSeconds(const MainAVIHeader &main,
                          const StreamRecord *streams,
                          const StreamRecord *streamsEnd) {
  const uint64_t frames = main.dwTotalFrames;
  if (frames == 0 || frames == 0xFFFFFFFFu) {
    return 0;
  }
  for (const StreamRecord *slot = streams; slot != streamsEnd; ++slot) {
    if (slot->header.fccType == kVideo && slot->header.dwRate != 0 &&
        slot->header.dwScale != 0) {
      const uint64_t rate = slot->header.dwRate;
      return (frames * slot->header.dwScale + rate - 1) / rate;
    }
  }
  return (frames * main.dwMicroSecPerFrame + 999999) / 1000000;
}

/// Entries a stream's super index can hold by Close.
uint32_t EntriesByClose(uint32_t maxSegments, uint32_t superIndexCapacity) {
  return maxSegments == 0 ? 0 : std::min(superIndexCapacity, maxSegments);
}

} // namespace

uint64_t Internals::MarkerRoomWanted(const Sandrel &w) {
  const uint32_t asked = SideOf(w.index).options.markerRoomBytes;
  if (asked == SANDREL_ROOM_NONE) {
    return 0;
  }
  if (asked != 0) {
    return asked;
  }
  const uint64_t seconds =
      AnnouncedSeconds(w.mainHeader, w.streams, w.streamsEnd);
  const uint64_t markers = seconds == 0 ? kHourOfMarkers : seconds;
  return std::min(markers * kMarkerAllowance, kMarkerRoomCap);
}

uint32_t Internals::HeldLateStreams(const Sandrel &w) {
  const uint32_t asked = SideOf(w.index).options.lateStreams;
  const uint32_t wanted = asked == SANDREL_ROOM_NONE ? 0
                          : asked == 0               ? kDefaultLateStreams
                                                     : asked;
  const uint32_t added = SideOf(w.index).lateStreamsAdded;
  const uint32_t free =
      kMaxStreams - std::min<uint32_t>(w.mainHeader.dwStreams, kMaxStreams);
  return std::min(wanted > added ? wanted - added : 0, free);
}

uint64_t Internals::StreamListByClose(const Sandrel &w, uint32_t formatSize) {
  return LargestStreamList(formatSize,
                           EntriesByClose(w.maxSegments, w.superIndexCapacity));
}

uint64_t Internals::LateStreamShare(const Sandrel &w) {
  return StreamListByClose(w, kLateFormatBytes);
}

uint64_t Internals::ListsEndByClose(const Sandrel &w, uint64_t moreStreamList,
                                    uint64_t markerBytes) {
  uint64_t end = kMainListsBytes + moreStreamList;
  for (const StreamRecord *slot = w.streams; slot != w.streamsEnd; ++slot) {
    end += StreamListByClose(w, slot->formatSize);
  }
  if (w.maxSegments > 1 || w.segmentIndex != 0) {
    end += kOdmlListBytes;
  }
  if (markerBytes != 0) {
    end += kListHeaderBytes + markerBytes;
  }
  return end + kChunkHeaderBytes;
}

uint64_t Internals::ClassicReserve(const Sandrel &w, uint64_t heldMarkerBytes) {
  // The reserve as it has always been counted, with room for every entry
  // of each stream's table and some spare; files of recordings whose room
  // to come fits that spare keep their layout.
  uint64_t reserve = kHeaderReserveFixed + heldMarkerBytes;
  for (const StreamRecord *slot = w.streams; slot != w.streamsEnd; ++slot) {
    reserve += StreamReserve(slot->formatSize, w.superIndexCapacity);
  }
  return reserve;
}

uint64_t Internals::HeaderRoomNeeded(const Sandrel &w,
                                     uint64_t heldMarkerBytes) {
  const uint64_t markerRoom = MarkerRoomWanted(w);
  const uint64_t needed =
      PaddedSize(ListsEndByClose(w, 0, 0) + kListHeaderBytes +
                 heldMarkerBytes + markerRoom +
                 HeldLateStreams(w) * LateStreamShare(w));
  if (needed <= ClassicReserve(w, heldMarkerBytes)) {
    return needed;
  }
  // A region grown past the classic reserve still gives markers at least
  // the spare room that one had.
  return PaddedSize(needed + (markerRoom < kSpareHeaderRoom
                                  ? kSpareHeaderRoom - markerRoom
                                  : 0));
}

uint64_t Internals::HeaderReserveWanted(const Sandrel &w,
                                        uint64_t heldMarkerBytes) {
  const uint64_t reserve = ClassicReserve(w, heldMarkerBytes);
  // The lists may fill needed bytes by Close. When that passes the reserve
  // as counted, the region grows to hold them twice: while they are
  // rewritten a copy of them lies at the region's end (its room costs no
  // disk until a copy is written there).
  const uint64_t needed = HeaderRoomNeeded(w, heldMarkerBytes);
  return needed <= reserve ? reserve : 2 * needed + kHeadCopyTrailerBytes;
}

bool Internals::HeaderRegionHolds(const Sandrel &w, uint64_t moreStreamList,
                                  uint64_t moreMarkerBytes) {
  if (w.headerReserve == 0) {
    return true;
  }
  // A stream added now takes the share held for it; the others keep theirs.
  uint32_t held = HeldLateStreams(w);
  if (moreStreamList != 0 && held != 0) {
    --held;
  }
  return ListsEndByClose(w, moreStreamList,
                         SideOf(w.index).markerBytes + moreMarkerBytes) +
             held * LateStreamShare(w) <=
         SideOf(w.index).listsLimit;
}

uint32_t Internals::ListsLimit(uint64_t reserve, uint64_t needed) {
  return static_cast<uint32_t>(
      needed < reserve && 2 * needed + kHeadCopyTrailerBytes == reserve
          ? (reserve - kHeadCopyTrailerBytes) / 2
          : reserve);
}

uint64_t Internals::MarkerRoomLeft(const Sandrel &w) {
  if (w.lifecycle != kOpen) {
    return 0;
  }
  if (w.headerReserve == 0) {
    return MarkerRoomWanted(w);
  }
  const uint64_t markerBytes = SideOf(w.index).markerBytes;
  // The first marker after none brings the 'mrks' list's header.
  const uint64_t end = ListsEndByClose(w, 0, markerBytes) +
                       (markerBytes == 0 ? kListHeaderBytes : 0) +
                       HeldLateStreams(w) * LateStreamShare(w);
  const uint64_t limit = SideOf(w.index).listsLimit;
  return end >= limit ? 0 : limit - end;
}

void Internals::NoteMarkerKept(Sandrel &w, uint64_t size) {
  if (w.headerReserve != 0) {
    SideOf(w.index).markerBytes += size;
  }
}

void Internals::NoteMarkerRefused(Sandrel &w) {
  if (w.index != nullptr) {
    ++SideOf(w.index).markersRefused;
  }
}

void Internals::NoteStreamAdded(Sandrel &w) {
  if (w.headerReserve != 0) {
    ++SideOf(w.index).lateStreamsAdded;
  }
}

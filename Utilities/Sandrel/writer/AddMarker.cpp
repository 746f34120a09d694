// Sandrel::AddMarker: keeps a timed text marker until Close writes it.
#include "../markers/MarkerRecord.h"
#include "../platform/ErrorRecord.h"
#include "Internals.h"
#include "WriterState.h"

void Sandrel::AddMarker(int64_t time, int64_t duration, const char *chapter,
                        const char *comment, const char *href,
                        const char *target) {
  using namespace sandrel::markers;
  if (lifecycle == sandrel::writer::kFinished) {
    sandrel::errors::Refuse(0, SANDREL_OP_BAD_CALL, "cannot keep the marker",
                            "the writer is closed");
    return;
  }
  auto marker = std::make_unique<MarkerRecord>();
  marker->time = time;
  marker->duration = duration;
  struct Field {
    const char *text;
    std::unique_ptr<char[]> &bytes;
    uint32_t &size;
  };
  Field fields[] = {{chapter, marker->chapter, marker->chapterSize},
                    {comment, marker->comment, marker->commentSize},
                    {href, marker->href, marker->hrefSize},
                    {target, marker->target, marker->targetSize}};
  for (Field &field : fields) {
    if (field.text == nullptr || field.text[0] == '\0') {
      continue;
    }
    if (std::optional<MarkerText> converted = ConvertMarkerText(field.text)) {
      field.bytes = std::move(converted->bytes);
      field.size = converted->size;
    }
  }
  // After the first Write a marker is kept only while the region reserved
  // then still holds it by Close.
  using sandrel::writer::Internals;
  const uint64_t size = MarkerSize(*marker);
  if (!Internals::HeaderRegionHolds(*this, 0, size)) {
    Internals::NoteMarkerRefused(*this);
    sandrel::errors::Refuse(0, SANDREL_OP_HEADER_FULL, "cannot keep the marker",
                            "the room for markers in the header region is "
                            "used up (SandrelOptions.markerRoomBytes sets it)");
    return;
  }
  AppendMarker(markers, std::move(marker));
  Internals::NoteMarkerKept(*this, size);
  // The next Write puts it into the provisional header lists; the call
  // itself writes nothing.
  sandrel::writer::Internals::MarkHeaderListsBehind(*this);
}

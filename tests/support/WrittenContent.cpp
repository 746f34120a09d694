/*
 * Checks a finished file against a record of what was written to it. AddChunk notes each chunk
 * under the id it should have in the file, and HoldsExactly parses the file and compares stream by
 * stream, in order. It stops at the first difference, going from structure to stream count, then
 * chunks and their index entries, then the number of markers.
 */
#include "support/WrittenContent.h"

#include <string>

#include "support/avi/AviStructure.h"

namespace sandrel::test {

void WrittenContent::AddChunk(int32_t stream, uint16_t twoCC, uint32_t size) {
  // An empty chunk with this code is not recorded, so the comparison does not expect it in the
  // file.
  if (size == 0 && twoCC == 0x6277) {
    return;
  }
  constexpr char kDigits[] = "0123456789ABCDEF";
  // A code whose high byte is below 0x20, a control character, is replaced by 'xx'.
  const uint32_t code = twoCC < 0x2000 ? 0x7878u : twoCC;
  // The id starts with the stream number as two upper-case hex digits, first character in the low
  // byte: stream 26 begins '1', 'A'.
  const uint32_t id =
      static_cast<uint32_t>(static_cast<uint8_t>(kDigits[(stream >> 4) & 15])) |
      static_cast<uint32_t>(static_cast<uint8_t>(kDigits[stream & 15])) << 8 |
      code << 16;
  // at() throws for a stream that was never declared, and for a negative one, which converts to a
  // huge index.
  streams.at(static_cast<size_t>(stream)).push_back({id, size});
}

::testing::AssertionResult HoldsExactly(const ByteSource &file,
                                        const WrittenContent &content) {
  const avi::AviReport report = avi::CheckAviStructure(file);
  if (!report.errors.empty()) {
    return ::testing::AssertionFailure() << "the file is malformed:\n"
                                         << report.ErrorText();
  }
  // Checked before the loop, which indexes both lists with the same s.
  if (report.streams.size() != content.streams.size()) {
    return ::testing::AssertionFailure()
           << "the file has " << report.streams.size() << " streams, "
           << content.streams.size() << " were declared";
  }
  const bool severalSegments = report.segments.size() > 1;
  for (size_t s = 0; s < content.streams.size(); ++s) {
    const std::vector<avi::ChunkInfo> &found = report.streams[s].chunks;
    const std::vector<WrittenContent::Chunk> &written = content.streams[s];
    // Runs to the end of the longer list, so a missing or surplus chunk is reported as well as a
    // differing one.
    for (size_t i = 0; i < found.size() || i < written.size(); ++i) {
      if (i >= found.size() || i >= written.size() ||
          found[i].id != written[i].id || found[i].size != written[i].size) {
        auto describe = [](uint32_t id, uint32_t size) {
          return avi::FourccText(id) + " of " + std::to_string(size) + " bytes";
        };
        return ::testing::AssertionFailure()
               << "stream " << s << ", chunk " << i << ": the file holds "
               << (i < found.size() ? describe(found[i].id, found[i].size)
                                    : std::string("nothing"))
               << ", the writer reported "
               << (i < written.size() ? describe(written[i].id, written[i].size)
                                      : std::string("no more chunks"))
               << " (" << found.size() << " in the file, " << written.size()
               << " written)";
      }
      const avi::ChunkInfo &chunk = found[i];
      // An 'idx1' entry is required only in the first segment, and only if that segment has such
      // an index. A standard index entry is required only when the file has more than one segment.
      const bool needsIdx1 = chunk.segment == 0 && !report.segments.empty() &&
                             report.segments[0].hasIdx1;
      if ((needsIdx1 && !chunk.inIdx1) ||
          (severalSegments && !chunk.inStdIndex)) {
        return ::testing::AssertionFailure()
               << "stream " << s << ", chunk " << i << " ("
               << avi::FourccText(chunk.id) << ") is missing from "
               << (needsIdx1 && !chunk.inIdx1 ? "'idx1'"
                                              : "its standard index");
      }
    }
  }
  if (report.markers.size() != content.markers) {
    return ::testing::AssertionFailure()
           << "the file has " << report.markers.size() << " markers, the "
           << "writer held " << content.markers;
  }
  return ::testing::AssertionSuccess();
}

} // namespace sandrel::test

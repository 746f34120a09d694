#include "ReaderScenario.h"

#include <cstring>

#include "support/ByteSource.h"
#include "support/avi/AviStructure.h"

namespace sandrel::fuzz {
namespace {

class InputFile final : public test::ByteSource {
public:
  InputFile(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void *out, size_t length) const override {
    if (offset > size_ || length > size_ - offset) {
      return false;
    }
    if (length != 0) {
      std::memcpy(out, data_ + offset, length);
    }
    return true;
  }

private:
  const uint8_t *data_;
  size_t size_;
};

} // namespace

ReaderScenarioResult RunReaderScenario(const uint8_t *data, size_t size) {
  ReaderScenarioResult result;
  const InputFile file(data, size);
  const test::avi::AviReport report = test::avi::CheckAviStructure(file);
  result.accepted = report.errors.empty();
  if (!result.accepted) {
    return result;
  }
  // What an accepted file's report must say of it.
  if (report.segments.empty() ||
      report.segments.front().form != test::avi::Fourcc("AVI ")) {
    result.violations.push_back("accepted a file without an 'AVI ' form");
  }
  for (const test::avi::SegmentInfo &segment : report.segments) {
    if (segment.end > size) {
      result.violations.push_back("accepted a segment that ends past the file");
    }
  }
  for (const test::avi::StreamInfo &stream : report.streams) {
    for (const test::avi::ChunkInfo &chunk : stream.chunks) {
      if (chunk.offset + 8 + uint64_t{chunk.size} > size) {
        result.violations.push_back("accepted a chunk that ends past the file");
      }
    }
  }
  if (!report.hasMainHeader) {
    result.violations.push_back("accepted a file without 'avih'");
  }
  return result;
}

} // namespace sandrel::fuzz

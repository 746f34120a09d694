// One output file through the library; see OutputFile.h.
#include "OutputFile.h"

namespace sandrel::record {
namespace {

// An empty string becomes a null pointer. Otherwise the pointer belongs to text and is valid only
// while text lives unchanged.
const char *OrNull(const std::string &text) {
  return text.empty() ? nullptr : text.c_str();
}

} // namespace

std::string LastErrorMessage() {
  const SandrelError error = SandrelLastError();
  return error.message[0] != '\0' ? std::string(error.message)
                                  : std::string("unknown failure");
}

bool OutputFile::Open(const std::string &path, const MainAVIHeader &main,
                      const SandrelOptions &options,
                      const std::vector<MappedStream> &streams,
                      std::string *why) {
  path_ = path;
  // The options go in before the open, and the || skips the open when they are refused, so the
  // message is that of the first failure.
  if (writer_.SetOptions(&options) != 0 || writer_.Open(path.c_str(), &main) != 0) {
    *why = LastErrorMessage();
    return false;
  }
  // Set before the streams are declared, so that Finish still closes the writer when a declaration
  // below fails.
  open_ = true;
  audioFirst_ =
      !streams.empty() && streams[0].kind == MappedStream::Kind::kAudio;
  for (const MappedStream &stream : streams) {
    int32_t number = -1;
    if (writer_.AddStream(&number, &stream.header, stream.format.data(),
                          static_cast<int32_t>(stream.format.size())) != 0) {
      *why = "cannot declare the " + stream.description +
             " stream: " + LastErrorMessage();
      return false;
    }
  }
  return true;
}

bool OutputFile::AddMarker(int64_t milliseconds, const std::string &chapter,
                           const std::string &comment, const std::string &href,
                           const std::string &target, std::string *why) {
  // AddMarker returns nothing: the writer's count of markers kept tells
  // whether it kept this one, the error record why not.
  const uint32_t kept = Status().markersKept;
  // Clears any older error first, or it would be given as the reason this marker was refused.
  SandrelClearError();
  writer_.AddMarker(milliseconds, 0, OrNull(chapter), OrNull(comment),
                    OrNull(href), OrNull(target));
  if (Status().markersKept == kept) {
    *why = SandrelLastError().operation != SANDREL_OP_NONE
               ? LastErrorMessage()
               : std::string("the writer did not keep it");
    return false;
  }
  return true;
}

SandrelStatus OutputFile::Status() const {
  SandrelStatus status{};
  writer_.Status(&status);
  return status;
}

bool OutputFile::Finish(std::string *why) {
  if (!open_)
    return true;
  // Cleared before closing, so a second call returns true without closing again, even after a
  // failure.
  open_ = false;
  const SandrelStatus status = Status();
  // With stream 0 audio, the second count is its length.
  const uint32_t frames = status.lengths[0];
  // Video first with lengths 250 and 480000 closes with (250, 480000); audio first with length
  // 480000 closes with (480000, 480000).
  const uint32_t samples = audioFirst_ ? status.lengths[0] : status.lengths[1];
  if (frames == 0 && samples == 0) {
    // FinishFile looks for the word "nothing" in this message to leave out the repair advice, so
    // keep it when rewording.
    writer_.Close(0, 0);
    *why = "nothing was recorded; the file is left unfinished";
    return false;
  }
  if (writer_.Close(frames, samples) != 0) {
    *why = LastErrorMessage();
    return false;
  }
  return true;
}

} // namespace sandrel::record

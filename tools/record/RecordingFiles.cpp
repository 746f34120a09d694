// The output files of a recording: each opened with its streams and
// chapters, finished, and the next piece begun at a key frame; see Recording.h.
#include "Recording.h"

namespace sandrel::record {

bool Recording::OpenFile() {
  const unsigned number = static_cast<unsigned>(files_.size()) + 1;
  const std::string path = options_.segmentSeconds > 0
                               ? SegmentPath(options_.output, number)
                               : options_.output;
  const double expected = options_.expectedSeconds > 0
                              ? options_.expectedSeconds
                              : kDefaultExpectedSeconds;
  const MappedStream &first = streams_.front();
  const FrameRate rate = first.kind == MappedStream::Kind::kVideo
                             ? first.rate
                             : FrameRate{1000, 1};
  const uint64_t frames = SecondsToFrames(expected, rate);
  const MainAVIHeader main = MakeMainHeader(
      static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)), rate);
  SandrelOptions writerOptions{};
  writerOptions.structSize = sizeof writerOptions;
  writerOptions.writeBehindBytes = options_.writeBehindBytes;
  writerOptions.syncMilliseconds = options_.syncMilliseconds;
  // Room for the markers added while recording (about 1000 short ones by
  // default), rather than the library's default of one a second.
  writerOptions.markerRoomBytes =
      options_.markerRoomBytes == 0
          ? SANDREL_ROOM_NONE
          : static_cast<uint32_t>(std::min<uint64_t>(options_.markerRoomBytes,
                                                     4u << 20));
  // Every stream is declared before the first chunk.
  writerOptions.lateStreams = SANDREL_ROOM_NONE;
  // Never over the input, and over an earlier take only when asked to.
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    if (options_.input != "-" &&
        std::filesystem::equivalent(path, options_.input, error)) {
      reporter_.Error("cannot record into " + path + ": it is the input");
      return false;
    }
    if (!options_.overwrite) {
      reporter_.Error("cannot record into " + path +
                      ": it exists (-y replaces it)");
      return false;
    }
  }
  file_ = std::make_unique<OutputFile>();
  std::string why;
  if (!file_->Open(path, main, writerOptions, streams_, &why)) {
    reporter_.Error("cannot record into " + path + ": " + why);
    file_.reset();
    return false;
  }
  files_.push_back(path);
  refusedInFile_ = 0;
  state_.assign(streams_.size(), StreamState{});
  AVFormatContext &context = input_->Context();
  for (size_t n = 0; n < streams_.size(); ++n) {
    if (streams_[n].kind == MappedStream::Kind::kVideo) {
      state_[n].clock.emplace(context.streams[streams_[n].inputIndex]->time_base,
                              streams_[n].rate);
    }
  }
  reporter_.Event("file", {{"path", path}, {"number", number},
                           {"start", fileStart_}});
  // In one file every chapter goes in before the first chunk; in pieces
  // each goes into the piece its time falls into.
  if (options_.segmentSeconds <= 0) {
    for (const PendingMarker &chapter : chapters_)
      AddMarker(chapter.marker, "input");
    chapters_.clear();
  } else {
    ReleaseChapters();
  }
  return true;
}

bool Recording::FinishFile() {
  if (!file_)
    return true;
  bytesBefore_ += file_->Status().bytesWritten;
  std::string why;
  const bool finished = file_->Finish(&why);
  if (!finished) {
    reporter_.Error(file_->Path() + ": " + why +
                    (why.find("nothing") == std::string::npos
                         ? "; 'sandrel repair " + file_->Path() +
                               "' finishes it"
                         : std::string()));
  }
  reporter_.Event("closed", {{"path", file_->Path()}, {"finished", finished}});
  file_.reset();
  firstFile_ = false;
  return finished;
}

bool Recording::RollOverIfDue(const AVPacket &packet, int output) {
  if (options_.segmentSeconds <= 0 || output != 0)
    return true;
  const bool key = streams_[0].kind == MappedStream::Kind::kAudio ||
                   (packet.flags & AV_PKT_FLAG_KEY) != 0;
  const double at = PacketSeconds(packet);
  if (!key || at - fileStart_ < options_.segmentSeconds)
    return true;
  Poll(false);
  const bool finished = FinishFile();
  fileStart_ = at;
  audioStarted_.assign(streams_.size(), false);
  if (!finished) {
    failure_ = "the previous piece could not be finished";
    return false;
  }
  if (!OpenFile()) {
    failure_ = "the next piece could not be created";
    return false;
  }
  return true;
}


} // namespace sandrel::record

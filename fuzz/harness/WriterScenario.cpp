#include "WriterScenario.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <sstream>

#include "ChunkRoutineScenario.h"
#include "CrashRepairCheck.h"
#include "FuzzInput.h"
#include "HostileValues.h"
#include "RecordingCheck.h"
#include "Sandrel.h"
#include "markers/MarkerRecord.h"
#include "output/ServicesFile.h"
#include "support/CrashJournal.h"
#include "support/FailingHeap.h"
#include "support/FailingNew.h"
#include "support/FaultInjection.h"
#include "support/MemoryFiles.h"
#include "support/SandrelInspector.h"
#include "support/TestFiles.h"
#include "writer/Internals.h"

namespace sandrel::fuzz {
namespace {

constexpr size_t kMaxOperations = 2000;
// Write calls per input, so that every input runs in well under a second.
constexpr uint32_t kMaxWrites = 50000;
constexpr uint16_t kWaveBytes = test::TwoCC("wb");
// Format blocks up to this length are real memory; longer ones are passed
// as null blocks, which the writer must refuse.
constexpr int32_t kLargestRealFormat = 1 << 20;
// On the shipping stack the write buffer copies what it is given, so a
// chunk is real memory (at most the payload block) and the copies stored in
// the files are bounded by this many bytes of chunk data per input.
constexpr uint32_t kStackPayloadBytes = 16u << 20;

bool IsCode(int32_t result) {
  return result == 0 || result == AVIERR_MEMORY || result == AVIERR_BADPARAM ||
         result == AVIERR_FILEREAD || result == AVIERR_FILEWRITE ||
         result == AVIERR_FILEOPEN;
}

bool IsAscii(const std::string &text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// A null pointer means the text is absent. A size of 6 stands for five characters and the NUL, and
// size 0 is caught so that the subtraction cannot wrap.
std::optional<std::string> KeptText(const std::unique_ptr<char[]> &bytes,
                                    uint32_t size) {
  if (!bytes) {
    return std::nullopt;
  }
  // The stored size counts the terminating NUL.
  return std::string(bytes.get(), size != 0 ? size - 1 : 0);
}

class WriterScenario {
public:
  WriterScenario(FuzzInput &in, uint64_t seed, StackMode mode)
      : in_(in), seed_(seed), mode_(mode), journal_(memory_), faults_(journal_),
        stack_(faults_), filesScope_(faults_), heapScope_(heap_),
        chunks_(memory_, result_.violations) {
    memory_.DropWritesFrom(DroppedPayload(), kDroppedPayloadBytes);
    journal_.DropWritesFrom(DroppedPayload(), kDroppedPayloadBytes);
    journal_.RecordOnly(test::ToHostPath(kPath));
  }

  WriterScenarioResult Run() {
    for (size_t n = 0; n < kMaxOperations && !in_.Empty(); ++n) {
      operation_ = n;
      Step();
    }
    // Violations found while winding up carry this number, which no operation of the loop can
    // have.
    operation_ = kMaxOperations;
    // Every recording still open is finished, so each input ends with the
    // check of its file.
    if (state_ == State::Open) {
      // One frame asks for a finished file, where 0 and 0 would only close it. Failures armed
      // earlier still apply, so this Close may fail as well.
      CloseWith(1, 0);
    }
    chunks_.CloseFile();
    // Leaves writer_ null, so nothing may call the writer after this point and Run can be used
    // only once.
    Retire();
    result_.chunkRoutinesChecked = chunks_.Checked();
    result_.repairsChecked = repairs_.repaired;
    result_.refusalsChecked = repairs_.refused;
    return result_;
  }

private:
  void Violation(const std::string &what) {
    std::ostringstream text;
    text << "operation " << operation_ << ": " << what;
    result_.violations.push_back(text.str());
  }

  void Step() {
    const auto op = static_cast<Operation>(
        in_.U8() % static_cast<uint8_t>(Operation::kOperationCount));
    switch (op) {
    case Operation::Open:
      Open();
      break;
    case Operation::AddStream:
      AddStream();
      break;
    case Operation::Write:
      Write();
      break;
    case Operation::WriteBurst:
      WriteBurst();
      break;
    case Operation::AddMarker:
      AddMarker();
      break;
    case Operation::Fault:
      Fault();
      break;
    case Operation::Close:
      Close();
      break;
    case Operation::NewWriter:
      Retire();
      writer_ = std::make_unique<Sandrel>();
      break;
    default:
      // The test files take no lock: while the queue's thread writes, the
      // harness leaves them alone.
      if (!Concurrent()) {
        chunks_.Step(in_);
      }
      break;
    }
  }

  bool OnStack() const { return mode_ != StackMode::Direct; }
  bool Concurrent() const {
    return mode_ == StackMode::WriteBehind && state_ == State::Open;
  }

  SandrelOptions StackOptions() const {
    SandrelOptions options{};
    options.structSize = sizeof options;
    if (mode_ == StackMode::WriteBehind) {
      options.writeBehindBytes = 256u << 10;
    }
    if (mode_ == StackMode::Syncs) {
      // Only the syncs the crash protocol orders, not those of time.
      options.syncMilliseconds = 3'600'000;
    }
    return options;
  }

  // The writer ends: nothing of it may stay behind, and a recording it
  // never finished is repaired.
  void Retire() {
    // The destructor has to run first: the checks below count what it left, and the repair takes
    // the journal with any writes it still made.
    writer_.reset();
    if (state_ == State::Open) {
      RepairRecording(false);
    }
    expected_ = {};
    history_ = {};
    state_ = State::Fresh;
    // The chunk routines share the file system and may have a file open, whose handle is not the
    // writer's.
    const size_t handles = chunks_.HasOpenFile() ? 1 : 0;
    if (memory_.OpenHandles() != handles) {
      Violation("a destroyed writer left " +
                std::to_string(memory_.OpenHandles() - handles) +
                " file handles open");
    }
    if (heap_.Outstanding() != 0) {
      Violation("a destroyed writer left " +
                std::to_string(heap_.Outstanding()) + " heap blocks");
    }
  }

  void Open() {
    memory_.largestFile = VolumeSize(in_);
    memory_.queryStatus = in_.Pick(32) == 0 ? -1 : 0;
    MainAVIHeader header{};
    header.dwMicroSecPerFrame = in_.Pick(2) == 0 ? 40000 : in_.U32();
    header.dwFlags = in_.Pick(2) == 0 ? AVIF_ISINTERLEAVED : in_.U32();
    header.dwTotalFrames = TotalFrames(in_);
    header.dwStreams = in_.U8();
    header.dwSuggestedBufferSize = in_.Pick(2) == 0 ? 0 : in_.U32();
    header.dwWidth = in_.U16();
    header.dwHeight = in_.U16();
    const unsigned hostile = in_.Pick(16);
    const test::HostPath path =
        hostile == 1 ? test::HostPath() : test::ToHostPath(kPath);
    int32_t result = 0;
    if (OnStack() && hostile > 2) {
      if (state_ == State::Fresh) {
        const SandrelOptions options = StackOptions();
        // It may fail for memory (a heap fault; the writer then opens with
        // its defaults) or refuse a writer a failed Open has finished.
        const int32_t set = writer_->SetOptions(&options);
        if (set != 0 && set != AVIERR_MEMORY && set != AVIERR_BADPARAM) {
          Violation("SetOptions returned " + std::to_string(set));
        }
      }
      result = writer::Internals::OpenOn(*writer_, stack_, path.c_str(),
                                         &header);
    } else {
      result = writer_->Open(hostile == 0 ? nullptr : path.c_str(),
                             hostile == 2 ? nullptr : &header);
    }
    if (result != 0 && result != AVIERR_FILEOPEN) {
      Violation("Open returned " + std::to_string(result));
    }
    if (result == 0 && (state_ != State::Fresh || hostile <= 2)) {
      Violation("Open succeeded on a writer that was opened before or without "
                "a path and a header");
    }
    // A failed Open may leave the writer as constructed, for another try.
    if (state_ == State::Fresh && result == 0) {
      state_ = State::Open;
      history_ = {};
      history_.records = &journal_.Records();
      history_.wholeFileOnly = OnStack();
    }
  }

  // A format block matching the stream's kind, then the length claimed for
  // it, which may be anything.
  void AddStream() {
    const unsigned kind = in_.Pick(4);
    const AVIStreamHeader header = StreamHeader(in_, kind);
    std::vector<uint8_t> format;
    if (kind == 0) {
      BITMAPINFOHEADER bitmap{};
      bitmap.biSize = sizeof bitmap;
      bitmap.biWidth = in_.I32();
      bitmap.biHeight = in_.I32();
      format.resize(sizeof bitmap);
      std::memcpy(format.data(), &bitmap, sizeof bitmap);
    } else if (kind == 1) {
      WAVEFORMATEX wave{};
      wave.wFormatTag = 1;
      wave.nChannels = in_.U8();
      wave.nSamplesPerSec = in_.U32();
      wave.nAvgBytesPerSec = in_.U32();
      wave.nBlockAlign = in_.Pick(2) == 0 ? 4 : in_.U16();
      wave.wBitsPerSample = 16;
      format.resize(sizeof wave);
      std::memcpy(format.data(), &wave, sizeof wave);
    }
    // Starts as the true size of the block, which is 0 for text streams and those of any type; the
    // switch may then claim another length.
    int32_t length = static_cast<int32_t>(format.size());
    switch (in_.Pick(10)) {
    case 0:
      break;
    case 1:
      length = 0;
      break;
    case 2:
      length = -1 - in_.U8();
      break;
    case 3:
      length = INT32_MIN;
      break;
    case 4:
      length = 41;
      break;
    case 5:
      length = 8000;
      break;
    case 6:
      length = in_.U16();
      break;
    case 7:
      length = 100001;
      break;
    case 8:
      length = INT32_MAX;
      break;
    default:
      length = in_.I32();
      break;
    }
    const bool realBlock = length <= kLargestRealFormat && in_.Pick(16) != 0;
    // The block grows to the claimed length, so that a writer reading that many bytes stays inside
    // it. A 40-byte bitmap header claimed as 8000 bytes gets 7960 bytes of 0xA5 behind it.
    if (realBlock && length > static_cast<int32_t>(format.size())) {
      format.resize(static_cast<size_t>(length), 0xA5);
    }
    const void *block = realBlock && !format.empty() ? format.data() : nullptr;
    const bool nullHeader = in_.Pick(32) == 0;
    const bool nullNumber = in_.Pick(4) == 0;
    // No stream can have this number, so an accepted call that did not fill it in is noticed
    // below.
    int32_t number = -7;
    const size_t declared = expected_.streams.size();
    const int32_t result =
        writer_->AddStream(nullNumber ? nullptr : &number,
                           nullHeader ? nullptr : &header, block, length);
    if (result != 0 && result != AVIERR_BADPARAM && result != AVIERR_MEMORY) {
      Violation("AddStream returned " + std::to_string(result));
    }
    if (result != 0) {
      return;
    }
    // Acceptance is wrong on a writer that is not open, without a header, for a seventeenth
    // stream, for a negative length, or for a null block said to hold bytes. A null block of
    // length 0 is allowed.
    if (state_ != State::Open || nullHeader || declared >= 16 || length < 0 ||
        (block == nullptr && length > 0)) {
      Violation("AddStream accepted a stream it must refuse (length " +
                std::to_string(length) + ")");
      return;
    }
    if (!nullNumber && number != static_cast<int32_t>(declared)) {
      Violation("AddStream handed out number " + std::to_string(number) +
                " for stream " + std::to_string(declared));
    }
    expected_.streams.emplace_back();
  }

  int32_t StreamNumber() {
    const auto declared = static_cast<int32_t>(expected_.streams.size());
    switch (in_.Pick(8)) {
    case 0:
      return -1;
    case 1:
      return declared;
    case 2:
      return in_.I32();
    default:
      // With no stream declared this gives 0, which both avoids a division by zero and tests a
      // Write to a stream that does not exist.
      return declared == 0 ? 0 : in_.U8() % declared;
    }
  }

  // One Write; its result is checked against what the call must do.
  void WriteOne(int32_t stream, uint32_t size, uint16_t twoCC, uint32_t flags,
                bool nullData) {
    if (writesLeft_ == 0) {
      return;
    }
    --writesLeft_;
    if (OnStack()) {
      size = std::min({size, static_cast<uint32_t>(kDroppedPayloadBytes),
                       payloadLeft_});
      payloadLeft_ -= size;
    }
    const void *data = nullData ? nullptr : DroppedPayload();
    // The journal is read only on the direct path: behind the buffer a
    // call's writes come later (and, writing behind, on another thread).
    const size_t from = OnStack() ? 0 : journal_.Records().size();
    const int32_t result = writer_->Write(stream, data, size, twoCC, flags);
    if (state_ == State::Open && !OnStack()) {
      NoteRegionWrites(from, result != 0);
    }
    const uint32_t id = ExpectedChunkId(static_cast<uint32_t>(stream), twoCC);
    const bool wentOut = OnStack() ? result != 0
                                   : journal_.Records().size() > from;
    if (state_ == State::Open && wentOut) {
      AttemptedChunk attempt;
      attempt.chunk.id = id;
      attempt.chunk.size = size;
      attempt.fromRecord = from;
      history_.attempted.push_back(attempt);
    }
    if (result != 0 && result != AVIERR_BADPARAM &&
        result != AVIERR_FILEWRITE && result != AVIERR_FILEREAD &&
        result != AVIERR_MEMORY) {
      Violation("Write returned " + std::to_string(result));
    }
    const bool known =
        stream >= 0 && static_cast<size_t>(stream) < expected_.streams.size();
    if (result == 0 &&
        (state_ != State::Open || !known || (nullData && size != 0))) {
      Violation("Write returned 0 for a call it must refuse (stream " +
                std::to_string(stream) + ", size " + std::to_string(size) +
                (nullData ? ", no data)" : ")"));
      return;
    }
    if (result == 0 && !(size == 0 && twoCC == kWaveBytes)) {
      expected_.streams[static_cast<size_t>(stream)].push_back({id, size});
      const SandrelInspector inspect(*writer_);
      const AVIINDEXENTRY &entry = inspect.index()[inspect.indexCount() - 1];
      WrittenChunk written;
      written.chunk.id = id;
      written.chunk.offset = inspect.segmentBase() + entry.dwChunkOffset;
      written.chunk.size = size;
      written.records = OnStack() ? 0 : journal_.Records().size();
      history_.written.push_back(written);
      if (OnStack()) {
        history_.headerReserve = inspect.headerReserve();
      }
    }
  }

  void Write() {
    const int32_t stream = StreamNumber();
    const uint32_t size = ChunkSize(in_);
    const uint16_t twoCC = TwoCC(in_);
    const uint32_t flags = ChunkFlags(in_);
    const bool nullData = in_.Pick(16) == 0;
    WriteOne(stream, size, twoCC, flags, nullData);
  }

  // Many small chunks at once: long segments, index growth, the index
  // allowances of the countdown.
  void WriteBurst() {
    // Gives 1 to 4096 chunks, fewer if the write budget runs out on the way.
    const uint32_t count = 1 + in_.U16() % 4096;
    const int32_t stream = StreamNumber();
    const int32_t other = StreamNumber();
    const uint32_t size = in_.U16() % 4096;
    const uint16_t twoCC = TwoCC(in_);
    const uint32_t flags = ChunkFlags(in_);
    for (uint32_t k = 0; k < count; ++k) {
      // Every third chunk goes to the other stream, and the sizes repeat in steps of seven: a size
      // of 100 gives 100 to 106 and then 100 again.
      WriteOne(k % 3 == 2 ? other : stream, size + k % 7, twoCC, flags, false);
    }
  }

  void AddMarker() {
    const int64_t time = in_.Pick(2) == 0 ? in_.U16() : in_.I64();
    const int64_t duration = in_.Pick(2) == 0 ? 0 : in_.I64();
    std::optional<std::string> texts[4];
    for (std::optional<std::string> &text : texts) {
      text = MarkerText(in_);
    }
    auto pointer = [](const std::optional<std::string> &text) {
      return text ? text->c_str() : nullptr;
    };
    const size_t before = SandrelInspector(*writer_).markerCount();
    bool threw = false;
    try {
      // Declared inside the try block so that its scope ends with the call; the strings the
      // harness builds afterwards must not hit the armed failure. Clearing failNewAt_ makes it
      // serve one call only.
      std::optional<test::ScopedFailingNew> failing;
      if (failNewAt_ != 0) {
        failing.emplace(failNewAt_);
        failNewAt_ = 0;
      }
      writer_->AddMarker(time, duration, pointer(texts[0]), pointer(texts[1]),
                         pointer(texts[2]), pointer(texts[3]));
    } catch (const std::bad_alloc &) {
      threw = true; // the documented report of an allocation failure
    }
    const SandrelInspector inspect(*writer_);
    const size_t after = inspect.markerCount();
    // Keeping no marker is accepted whatever was passed, since the call has no result that would
    // tell a refusal from a failure.
    if (after == before) {
      return;
    }
    if (after != before + 1 || threw || state_ == State::Done) {
      Violation("AddMarker took the writer from " + std::to_string(before) +
                " to " + std::to_string(after) + " markers" +
                (threw ? " and threw" : ""));
      return;
    }
    // The old count is the index of the marker just added.
    const MarkerRecord &record = *inspect.markers().items[before];
    ExpectedMarker kept;
    kept.time = record.time;
    kept.duration = record.duration;
    kept.chapter = KeptText(record.chapter, record.chapterSize);
    kept.comment = KeptText(record.comment, record.commentSize);
    kept.href = KeptText(record.href, record.hrefSize);
    kept.target = KeptText(record.target, record.targetSize);
    if (kept.time != time || kept.duration != duration) {
      Violation("AddMarker kept another time or duration than given");
    }
    const std::optional<std::string> *keptTexts[] = {
        &kept.chapter, &kept.comment, &kept.href, &kept.target};
    for (int t = 0; t < 4; ++t) {
      const std::optional<std::string> &given = texts[t];
      const std::optional<std::string> &held = *keptTexts[t];
      const bool absentGiven = !given || given->empty();
      // A text may be dropped, but one that was absent or empty must not turn up, and ASCII text
      // must be held unchanged. Text with high bytes may be held in another form, so it is not
      // compared here.
      if (held && (absentGiven || (IsAscii(*given) && *held != *given))) {
        Violation("AddMarker kept text " + std::to_string(t) +
                  " other than the one given");
      }
    }
    // The file is later compared with what the writer held and not with what was given, so dropped
    // or converted texts are no mismatch.
    expected_.markers.push_back(std::move(kept));
  }

  void Fault() {
    static constexpr test::FileOp kOps[] = {
        test::FileOp::Write,    test::FileOp::Write,
        test::FileOp::Seek,     test::FileOp::Close,
        test::FileOp::Create,   test::FileOp::QueryMaxSize,
        test::FileOp::ToWide,   test::FileOp::ToMultiByte,
        test::FileOp::Truncate, test::FileOp::Write};
    constexpr unsigned kOpCount = sizeof kOps / sizeof kOps[0];
    const unsigned kind = in_.Pick(6);
    // Writing behind, the queue's thread uses the files and the heap while
    // a recording is open, and may allocate at any time.
    if (mode_ == StackMode::WriteBehind &&
        (state_ == State::Open || kind == 3)) {
      return;
    }
    switch (kind) {
    case 0:   // one call fails, a write maybe short
    case 1: { // every call from one on fails, as on a full disk
      const bool persistent = in_.Pick(2) == 0;
      const test::FileOp op = kOps[in_.Pick(kOpCount)];
      const uint64_t k = 1 + in_.U8();
      std::optional<uint32_t> shortBy;
      if (in_.Pick(2) == 0) {
        shortBy = in_.Pick(2) == 0 ? 1 + in_.U8() : in_.U32();
      }
      if (persistent) {
        faults_.FailFrom(op, k, shortBy);
      } else {
        faults_.FailCall(op, k, shortBy);
      }
      break;
    }
    case 2:
      heap_.FailAllocation(1 + in_.U8() % 16);
      break;
    case 3: // the standard allocator fails in the next AddMarker or Close
      failNewAt_ = 1 + in_.U8() % 8;
      break;
    case 4: {
      const uint32_t fileOneIn = 2 + in_.U16();
      const uint64_t fileSeed = in_.U64();
      faults_.FailAtRandom(fileOneIn, fileSeed);
      const uint32_t heapOneIn = in_.Pick(2) == 0 ? 0 : 2 + in_.U8();
      const uint64_t heapSeed = in_.U64();
      heap_.FailAtRandom(heapOneIn, heapSeed);
      break;
    }
    default:
      faults_.Reset();
      heap_.FailAtRandom(0, 0);
      break;
    }
  }

  void Close() {
    uint32_t frames = 0;
    uint32_t samples = 0;
    switch (in_.Pick(4)) {
    case 0:
      break; // the file is only closed
    case 1:
      frames = 1;
      break;
    case 2:
      frames = in_.U32();
      samples = in_.U32();
      break;
    default:
      // One more than the chunks written to the first stream, so the count is close to the
      // recording's true length and cannot be 0.
      frames = expected_.streams.empty()
                   ? 1
                   : static_cast<uint32_t>(expected_.streams[0].size() + 1);
      samples = in_.U16();
      break;
    }
    CloseWith(frames, samples);
  }

  void CloseWith(uint32_t frames, uint32_t samples) {
    const State before = state_;
    state_ = State::Done;
    int32_t result = 0;
    const size_t closeFrom = OnStack() ? 0 : journal_.Records().size();
    try {
      std::optional<test::ScopedFailingNew> failing;
      // Behind the buffer, Close sends the bytes it holds, and the
      // journal's own records would meet the failing allocator: the test
      // files would throw, not the library.
      if (OnStack()) {
        failNewAt_ = 0;
      }
      if (failNewAt_ != 0) {
        failing.emplace(failNewAt_);
        failNewAt_ = 0;
      }
      result = writer_->Close(frames, samples);
    } catch (const std::bad_alloc &) {
      result = AVIERR_MEMORY;
    }
    if (before == State::Open) {
      if (!OnStack()) {
        NoteRegionWrites(closeFrom, result != 0);
      }
      RepairRecording(result == 0 && (frames != 0 || samples != 0));
    }
    if (!IsCode(result)) {
      Violation("Close returned " + std::to_string(result));
    }
    const size_t handles = chunks_.HasOpenFile() ? 1 : 0;
    if (memory_.OpenHandles() != handles) {
      Violation("Close left the writer's file open");
    }
    if (result != 0 || (frames == 0 && samples == 0)) {
      return;
    }
    if (before != State::Open) {
      Violation("Close returned 0 on a writer that was not open");
      return;
    }
    const auto file = memory_.FileAt(test::ToHostPath(kPath));
    if (!file) {
      Violation("Close returned 0 but there is no file");
      return;
    }
    std::vector<std::string> found;
    const test::avi::AviReport report = CheckRecording(*file, expected_, found);
    for (const std::string &what : found) {
      Violation("Close returned 0, but " + what);
    }
    ++result_.filesChecked;
    result_.severalSegments += report.segments.size() > 1 ? 1 : 0;
    bool recLists = false;
    for (const test::avi::SegmentInfo &segment : report.segments) {
      recLists = recLists || segment.recLists != 0;
    }
    result_.interleaved += recLists ? 1 : 0;
    result_.withMarkers += report.markers.empty() ? 0 : 1;
  }

  // Notes whether the writer's call that began when the journal held from
  // records wrote into the header region, and whether it failed.
  void NoteRegionWrites(size_t from, bool failed) {
    const uint32_t reserve = SandrelInspector(*writer_).headerReserve();
    const std::vector<test::WriteJournal::Record> &records = journal_.Records();
    for (size_t r = from; r < records.size(); ++r) {
      // The region reaches 12 bytes past the reserve, the length of a RIFF list header. With a
      // reserve of 2048, a write at 2059 counts and one at 2060 does not. The sum is formed in 64
      // bits so that it cannot wrap.
      if (records[r].count != 0 &&
          records[r].position < uint64_t{reserve} + 12) {
        // One entry stands for the whole call, with the journal's length at its end, so the search
        // stops at the first matching record.
        history_.regionWrites.push_back({records.size(), failed});
        history_.headerReserve = reserve;
        return;
      }
    }
    history_.headerReserve = reserve;
  }

  // The files the recording left on its way, repaired; finished: Close
  // returned 0 for it.
  void RepairRecording(bool finished) {
    history_.finished = finished;
    ++recordings_;
    CrashRepairTally tally;
    std::vector<std::string> found;
    // The counter was raised just before, so it is at least 1. As the factor is odd, different
    // recordings of one input get different seeds and so their own cuts and flips.
    CheckCrashRepairs(history_, seed_ ^ (recordings_ * 0x9E3779B97F4A7C15ull),
                      found, tally);
    for (const std::string &what : found) {
      Violation(what);
    }
    repairs_.repaired += tally.repaired;
    repairs_.refused += tally.refused;
  }

  static constexpr const char *kPath = "/memory/recording.avi";
  // Fresh becomes Open by a successful Open, and any Close leads to Done. Only a new writer leads
  // back to Fresh.
  enum class State { Fresh, Open, Done };

  FuzzInput &in_;
  uint64_t seed_;
  StackMode mode_;
  test::MemoryFileSystem memory_;
  // Records the recording's writes behind the faults, as they reach the
  // file, for the repair of the file at any moment.
  test::WriteJournal journal_;
  test::FaultInjector faults_;
  // The writer's shipping stack (write buffer, queue) over the faults.
  output::ServicesFileSystem stack_;
  test::ScopedFiles filesScope_;
  test::FailingHeap heap_;
  test::ScopedHeap heapScope_;
  WriterScenarioResult result_;
  ChunkRoutineScenario chunks_;
  std::unique_ptr<Sandrel> writer_ = std::make_unique<Sandrel>();
  ExpectedRecording expected_;
  RecordingHistory history_;
  CrashRepairTally repairs_;
  uint64_t recordings_ = 0;
  State state_ = State::Fresh;
  uint64_t failNewAt_ = 0;
  size_t operation_ = 0;
  uint32_t writesLeft_ = kMaxWrites;
  uint32_t payloadLeft_ = kStackPayloadBytes;
};

} // namespace

WriterScenarioResult RunWriterScenario(const uint8_t *data, size_t size) {
  // The repairs' choices (where to cut, which bytes to flip) follow from the
  // whole input.
  uint64_t seed = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    seed = (seed ^ data[i]) * 1099511628211ull;
  }
  StackMode mode = StackMode::Direct;
  if (size != 0 && data[0] >= kFirstStackModeByte) {
    mode = static_cast<StackMode>(1 + data[0] - kFirstStackModeByte);
    ++data;
    --size;
  }
  FuzzInput in(data, size);
  return WriterScenario(in, seed, mode).Run();
}

} // namespace sandrel::fuzz

/*
 * Decodes fuzzer input into calls of the mmm chunk routines and checks what each successful call
 * did to its record, the file's bytes and the file position. Step opens or closes the file, or
 * passes a handle to one method per routine. That method draws its arguments, notes the old state
 * before the call changes it, makes the call and compares afterwards. The records persist between
 * steps, so a routine can meet one left by an earlier call. Disagreements are collected as text in
 * the caller's list.
 */
#include "ChunkRoutineScenario.h"

#include <cstring>
#include <sstream>

#include "platform/HostServices.h"
#include "support/TestFiles.h"

namespace sandrel::fuzz {
namespace {

constexpr uint32_t kRiff = test::Fcc("RIFF");
constexpr uint32_t kList = test::Fcc("LIST");

// Appends the value low byte first, as RIFF stores its numbers: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<uint8_t> &bytes, uint32_t value) {
  for (int k = 0; k < 4; ++k) {
    bytes.push_back(static_cast<uint8_t>(value >> (8 * k)));
  }
}

int32_t HostileFlags(FuzzInput &in) {
  switch (in.Pick(5)) {
  case 0:
    return 0;
  case 1:
    return MMIO_CREATERIFF;
  case 2:
    return MMIO_CREATELIST;
  case 3:
    return MMIO_CREATERIFF | MMIO_CREATELIST;
  default:
    // Arbitrary bits may hold either flag among others, which is why CreateChunk tests the flags
    // with a mask and not by equality.
    return in.I32();
  }
}

// Favours counts at the edges of 32-bit arithmetic: 0xFFFFFF00 to 0xFFFFFFFF can make size plus
// count wrap, and 0x7FFFFF01 to 0x80000000 lies around the sign bit.
uint32_t HostileCount(FuzzInput &in) {
  switch (in.Pick(6)) {
  case 0:
    return 0;
  case 1:
    return in.U8();
  case 2:
    return in.U16();
  case 3:
    return 0xFFFFFFFFu - in.U8();
  case 4:
    return 0x80000000u - in.U8();
  default:
    return in.U32();
  }
}

} // namespace

const uint8_t *DroppedPayload() {
  // Built on the first call and not resized afterwards, so the returned address stays the same for
  // the rest of the run.
  static const std::vector<uint8_t> payload(kDroppedPayloadBytes, 0x5A);
  return payload.data();
}

ChunkRoutineScenario::~ChunkRoutineScenario() {
  CloseFile();
}

void ChunkRoutineScenario::CloseFile() {
  if (file_ != INVALID_HANDLE_VALUE) {
    // A failing close still releases the handle.
    SandrelCloseFile(file_);
    // Forgetting the handle keeps the destructor from closing it again and lets a later step open
    // the file anew.
    file_ = INVALID_HANDLE_VALUE;
  }
}

void ChunkRoutineScenario::Violation(const std::string &what) {
  violations_.push_back("chunk routines: " + what);
}

// Asks the in-memory file system directly, by a seek that does not move. Callers use it only with
// a file open and take 0 as the position otherwise.
uint64_t ChunkRoutineScenario::Position() {
  uint64_t position = 0;
  memory_.SeekFile64(file_, nullptr, &position, host::kSeekFromCurrent);
  return position;
}

// Looks the file up by path and reads at an explicit offset, so the check does not depend on where
// the handle stands.
std::vector<uint8_t> ChunkRoutineScenario::BytesAt(uint64_t offset,
                                                   size_t length) {
  const auto file = memory_.FileAt(test::ToHostPath("/memory/chunks.riff"));
  std::vector<uint8_t> bytes(length);
  if (!file || !file->Read(offset, bytes.data(), length)) {
    return {};
  }
  return bytes;
}

void ChunkRoutineScenario::ExpectBytes(const char *routine, uint64_t offset,
                                       const std::vector<uint8_t> &want) {
  // A failed read yields an empty vector, which differs from any nonempty want and is reported; a
  // want of no bytes passes either way.
  if (BytesAt(offset, want.size()) != want) {
    std::ostringstream text;
    text << routine << " returned 0 but the " << want.size()
         << " bytes at offset " << offset << " are not the ones written";
    Violation(text.str());
  }
}

void ChunkRoutineScenario::ExpectPosition(const char *routine, uint64_t want) {
  const uint64_t position = Position();
  if (position != want) {
    std::ostringstream text;
    text << routine << " returned 0 and left the position at " << position
         << " instead of " << want;
    Violation(text.str());
  }
}

// Failing to write or seek is a legitimate outcome; any other nonzero code is a violation. Callers
// still have to test the result themselves before checking effects.
void ChunkRoutineScenario::ExpectResult(const char *routine, int32_t result) {
  if (result != 0 && result != MMIOERR_CANNOTWRITE &&
      result != MMIOERR_CANNOTSEEK) {
    Violation(std::string(routine) + " returned " + std::to_string(result));
  }
}

// In the first case the block points into block_, so it is good only until the next TakeBlock,
// which may resize or refill that vector.
ChunkRoutineScenario::Block ChunkRoutineScenario::TakeBlock(FuzzInput &in) {
  Block block;
  switch (in.Pick(4)) {
  case 0: { // bytes of the input, kept by the file and checked
    // Keeps the count between 0 and 63: an input byte of 200 gives 200 % 64 = 8.
    block.count = in.U8() % 64;
    block_.resize(block.count);
    for (uint8_t &byte : block_) {
      byte = in.U8();
    }
    block.data = block_.data();
    block.checkable = true;
    break;
  }
  case 1: // a large block from the dropped payload
    block.count = HostileCount(in);
    block.data = DroppedPayload();
    break;
  case 2: // a null block with any count
    block.count = HostileCount(in);
    break;
  default: // a null block and no count
    break;
  }
  return block;
}

void ChunkRoutineScenario::Step(FuzzInput &in) {
  const unsigned routine = in.Pick(8);
  if (routine == 0) {
    // One handle is held at a time; a request to open while the file is open does nothing.
    if (file_ == INVALID_HANDLE_VALUE) {
      file_ =
          SandrelCreateFile(test::ToHostPath("/memory/chunks.riff").c_str());
    }
    return;
  }
  if (routine == 7) {
    CloseFile();
    return;
  }
  // Most calls go to the open file; some to no file at all.
  const bool noFile = file_ == INVALID_HANDLE_VALUE || in.Pick(8) == 0;
  SandrelHandle file = noFile ? INVALID_HANDLE_VALUE : file_;
  switch (routine) {
  case 1:
    CreateChunk(in, file);
    break;
  case 2:
    WriteData(in, file);
    break;
  case 3:
    Skip(in, file);
    break;
  case 4:
    Ascend(in, file);
    break;
  case 5:
    WriteChunk(in, file);
    break;
  default:
    WriteToFile(in, file);
    break;
  }
}

void ChunkRoutineScenario::CreateChunk(FuzzInput &in, SandrelHandle file) {
  mmmck &record = records_[in.Pick(4)];
  const bool nullRecord = in.Pick(16) == 0;
  const int32_t flags = HostileFlags(in);
  record.ckid = in.U32();
  record.fccType = in.U32();
  // Kept aside because the call may rewrite the record: a plain chunk must come back with a type
  // of 0, a form or list with this one.
  const uint32_t fccType = record.fccType;
  const uint64_t before = file != INVALID_HANDLE_VALUE ? Position() : 0;
  const int32_t result =
      mmmCreateChunk(file, nullRecord ? nullptr : &record, flags);
  ExpectResult("mmmCreateChunk", result);
  if (result != 0) {
    return;
  }
  if (nullRecord || file == INVALID_HANDLE_VALUE) {
    Violation("mmmCreateChunk returned 0 without a record or a file");
    return;
  }
  const bool form = (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
  if (form && record.ckid != kRiff && record.ckid != kList) {
    Violation("mmmCreateChunk made a form or list of id " +
              std::to_string(record.ckid));
  }
  // The size of a new form or list already counts its four type bytes, hence 4, while a plain
  // chunk starts at 0.
  if ((form && (record.cksize != 4 || record.fccType != fccType)) ||
      (!form && (record.cksize != 0 || record.fccType != 0)) ||
      record.headerOffset != before) {
    Violation("mmmCreateChunk left a record that does not describe a new "
              "chunk at the position");
  }
  // The header is 12 bytes with a type and 8 without, so a call at position 100 must end at 112 or
  // 108.
  std::vector<uint8_t> header;
  Put32(header, record.ckid);
  Put32(header, record.cksize);
  if (form) {
    Put32(header, record.fccType);
  }
  ExpectBytes("mmmCreateChunk", before, header);
  ExpectPosition("mmmCreateChunk", before + header.size());
  ++checked_;
}

void ChunkRoutineScenario::WriteData(FuzzInput &in, SandrelHandle file) {
  mmmck &record = records_[in.Pick(4)];
  const bool nullRecord = in.Pick(16) == 0;
  const Block block = TakeBlock(in);
  const uint32_t size = record.cksize;
  const uint64_t before = file != INVALID_HANDLE_VALUE ? Position() : 0;
  const int32_t result =
      mmmWrite(file, nullRecord ? nullptr : &record, block.data, block.count);
  ExpectResult("mmmWrite", result);
  if (result != 0) {
    // A failed write must leave the size alone, or later calls would build on bytes that were not
    // counted as written.
    if (!nullRecord && record.cksize != size) {
      Violation("a failed mmmWrite changed the chunk's size");
    }
    return;
  }
  if (nullRecord || (block.data == nullptr && block.count != 0)) {
    Violation("mmmWrite returned 0 without a record or data");
    return;
  }
  // The sum wraps at 32 bits as the record's field does: size 10 plus count 0xFFFFFFFF must give
  // 9.
  if (record.cksize != static_cast<uint32_t>(size + block.count)) {
    Violation("mmmWrite did not add the count to the chunk's size");
  }
  // Success without a file is accepted here, unlike in CreateChunk; then just the record's size is
  // checked.
  if (file != INVALID_HANDLE_VALUE) {
    if (block.checkable) {
      ExpectBytes("mmmWrite", before,
                  std::vector<uint8_t>(block_.begin(), block_.end()));
    }
    ExpectPosition("mmmWrite", before + block.count);
  }
  ++checked_;
}

void ChunkRoutineScenario::Skip(FuzzInput &in, SandrelHandle file) {
  mmmck &record = records_[in.Pick(4)];
  const bool nullRecord = in.Pick(16) == 0;
  const uint32_t count = HostileCount(in);
  const uint32_t size = record.cksize;
  const int32_t result = mmmSkip(file, nullRecord ? nullptr : &record, count);
  ExpectResult("mmmSkip", result);
  if (result != 0) {
    return;
  }
  if (nullRecord || file == INVALID_HANDLE_VALUE) {
    Violation("mmmSkip returned 0 without a record or a file");
    return;
  }
  if (record.cksize != static_cast<uint32_t>(size + count)) {
    Violation("mmmSkip did not add the count to the chunk's size");
  }
  // The target is measured from the chunk's header, not from the position before the call. Header
  // 100, size 10 and count 20 give 100 + 8 + 10 + 20 = 138. The 64-bit operands keep this sum from
  // wrapping even when the record's size does.
  ExpectPosition("mmmSkip",
                 record.headerOffset + 8 + uint64_t{size} + uint64_t{count});
  ++checked_;
}

void ChunkRoutineScenario::Ascend(FuzzInput &in, SandrelHandle file) {
  mmmck &record = records_[in.Pick(4)];
  const bool nullRecord = in.Pick(16) == 0;
  // Setting the low bit makes the drawn value nonzero, so both choices of the pick are really
  // exercised.
  const int32_t recompute = in.Pick(2) == 0 ? 0 : in.I32() | 1;
  const uint64_t before = file != INVALID_HANDLE_VALUE ? Position() : 0;
  const uint32_t size = record.cksize;
  const int32_t result =
      mmmAscend(file, nullRecord ? nullptr : &record, recompute);
  ExpectResult("mmmAscend", result);
  if (result != 0) {
    return;
  }
  if (nullRecord || file == INVALID_HANDLE_VALUE) {
    Violation("mmmAscend returned 0 without a record or a file");
    return;
  }
  // A recomputed size is the distance from the end of the 8-byte header to the old position:
  // header at 100 and position 113 give 5. Otherwise the record's size must stay as it was.
  const uint32_t want =
      recompute != 0 ? static_cast<uint32_t>(before - record.headerOffset - 8)
                     : size;
  if (record.cksize != want) {
    Violation("mmmAscend gave the chunk a size of " +
              std::to_string(record.cksize) + " instead of " +
              std::to_string(want));
  }
  std::vector<uint8_t> header;
  Put32(header, record.ckid);
  Put32(header, record.cksize);
  ExpectBytes("mmmAscend", record.headerOffset, header);
  // Chunks end on an even size, so a size of 5 at header 100 must leave the position at 100 + 8 +
  // 5 + 1 = 114.
  ExpectPosition("mmmAscend",
                 record.headerOffset + 8 + record.cksize + (record.cksize & 1));
  ++checked_;
}

void ChunkRoutineScenario::WriteChunk(FuzzInput &in, SandrelHandle file) {
  const uint32_t ckid = in.U32();
  const Block block = TakeBlock(in);
  // The record is optional for this routine, so success with a null one is no violation.
  const bool withRecord = in.Pick(2) == 0;
  mmmck &record = records_[in.Pick(4)];
  const uint64_t before = file != INVALID_HANDLE_VALUE ? Position() : 0;
  const int32_t result = mmmWriteChunk(file, ckid, block.data, block.count,
                                       withRecord ? &record : nullptr);
  ExpectResult("mmmWriteChunk", result);
  if (result != 0) {
    return;
  }
  if (file == INVALID_HANDLE_VALUE ||
      (block.data == nullptr && block.count != 0)) {
    Violation("mmmWriteChunk returned 0 without a file or data");
    return;
  }
  const uint32_t odd = block.count & 1;
  // The record's size includes the pad byte while the header in the file holds the bare count: 5
  // bytes give 6 in the record, 5 in the header, and a position 14 past the start.
  if (withRecord &&
      (record.headerOffset != before || record.ckid != ckid ||
       record.cksize != static_cast<uint32_t>(block.count + odd))) {
    Violation("mmmWriteChunk left a record that does not describe its chunk");
  }
  std::vector<uint8_t> header;
  Put32(header, ckid);
  Put32(header, block.count);
  ExpectBytes("mmmWriteChunk", before, header);
  if (block.checkable) {
    std::vector<uint8_t> data(block_.begin(), block_.end());
    if (odd != 0) {
      // The pad byte must be zero, so it is compared along with the data.
      data.push_back(0);
    }
    ExpectBytes("mmmWriteChunk", before + 8, data);
  }
  ExpectPosition("mmmWriteChunk", before + 8 + uint64_t{block.count} + odd);
  ++checked_;
}

void ChunkRoutineScenario::WriteToFile(FuzzInput &in, SandrelHandle file) {
  const Block block = TakeBlock(in);
  const uint64_t before = file != INVALID_HANDLE_VALUE ? Position() : 0;
  const int32_t result = mmmWriteToFile(file, block.data, block.count);
  ExpectResult("mmmWriteToFile", result);
  if (result != 0) {
    return;
  }
  if (block.data == nullptr && block.count != 0) {
    Violation("mmmWriteToFile returned 0 without data");
    return;
  }
  // With no record involved, a success without a file leaves nothing to compare, yet it still
  // counts as checked.
  if (file != INVALID_HANDLE_VALUE) {
    if (block.checkable) {
      ExpectBytes("mmmWriteToFile", before,
                  std::vector<uint8_t>(block_.begin(), block_.end()));
    }
    ExpectPosition("mmmWriteToFile", before + block.count);
  }
  ++checked_;
}

} // namespace sandrel::fuzz

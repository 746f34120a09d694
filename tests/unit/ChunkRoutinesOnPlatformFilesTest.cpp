// The chunk routines on a handle of the platform's own files, where they
// work on the handle's write buffer directly, against the same calls
// through file services put in force (the in-memory files, which store
// every byte as it comes): the same results, records and positions after
// every call, and the same file at the end.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "Sandrel.h"
#include "platform/HostServices.h"
#include "support/HandleCalls.h"
#include "support/MemoryFiles.h"
#include "support/TestFiles.h"

namespace sandrel::test {
namespace {

// Plays one random sequence of chunk calls on two handles and compares them as it goes. TwoFiles
// holds the pair and puts the in-memory services in force only while it touches the reference
// handle, so a platform call must come before that scope opens. Index 0 stands for the platform
// and 1 for the reference, both in the callbacks and in the record pairs. Results, the innermost
// record and positions are checked at each step, and the bytes once Finish has closed both
// handles.
bool SameRecord(const mmmck &a, const mmmck &b) {
  return a.ckid == b.ckid && a.cksize == b.cksize && a.fccType == b.fccType &&
         a.headerOffset == b.headerOffset;
}

class TwoFiles {
public:
  TwoFiles() {
    // Has to precede the scope below, or this handle too would be opened by the in-memory
    // services.
    platform_ = SandrelCreateFile(ToHostPath(path_).c_str());
    host::ScopedFiles inMemory(memory_);
    reference_ = SandrelCreateFile(kMemoryPath.c_str());
  }

  /// Runs call on the platform's handle, then on the in-memory one with the
  /// in-memory services in force; both results.
  template <class Call> std::pair<int32_t, int32_t> Both(Call call) {
    const int32_t onPlatform = call(platform_, 0);
    host::ScopedFiles inMemory(memory_);
    // The reference call runs while inMemory still exists; the scope ends only when the function
    // returns.
    return {onPlatform, call(reference_, 1)};
  }

  std::pair<uint64_t, uint64_t> Positions() {
    uint64_t a = 0;
    uint64_t b = 0;
    // EXPECT rather than ASSERT, which needs a function returning void.
    EXPECT_TRUE(riff::Tell(platform_, a));
    host::ScopedFiles inMemory(memory_);
    EXPECT_TRUE(riff::Tell(reference_, b));
    return {a, b};
  }

  /// Closes both; the platform's file and the reference bytes.
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Finish() {
    // Closed before the file is read back, since bytes may still sit in the handle's write buffer.
    EXPECT_NE(SandrelCloseFile(platform_), 0);
    {
      host::ScopedFiles inMemory(memory_);
      EXPECT_NE(SandrelCloseFile(reference_), 0);
    }
    std::ifstream in(path_, std::ios::binary);
    std::vector<uint8_t> onDisk{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
    const auto stored = memory_.FileAt(kMemoryPath);
    std::vector<uint8_t> reference(static_cast<size_t>(stored->Size()));
    stored->Read(0, reference.data(), reference.size());
    return {onDisk, reference};
  }

  bool Opened() const {
    return platform_ != INVALID_HANDLE_VALUE &&
           reference_ != INVALID_HANDLE_VALUE;
  }

private:
  const HostPath kMemoryPath = u"reference.riff";
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "platform.riff";
  MemoryFileSystem memory_;
  SandrelHandle platform_ = INVALID_HANDLE_VALUE;
  SandrelHandle reference_ = INVALID_HANDLE_VALUE;
};

TEST(ChunkRoutinesOnPlatformFiles,
     SameResultsRecordsAndBytesAsThroughServices) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TwoFiles files;
    ASSERT_TRUE(files.Opened());
    std::mt19937_64 random(seed);
    auto between = [&](uint64_t low, uint64_t high) {
      return std::uniform_int_distribution<uint64_t>(low, high)(random);
    };
    // Long enough for the largest count, 280000, read from offset 7.
    std::vector<uint8_t> data(300000);
    for (uint8_t &byte : data) {
      byte = static_cast<uint8_t>(random());
    }
    // Open chunks, innermost last; one record per file.
    std::vector<std::array<mmmck, 2>> open;
    // About 5 in 100 sizes are 0, 83 are 1 to 3000 and 12 are 65535 to 280000. Sizes are drawn
    // before Both is called; a draw inside the callback would give the two files different counts.
    auto size = [&] {
      const uint64_t kind = between(0, 99);
      return static_cast<uint32_t>(kind < 5    ? 0
                                   : kind < 88 ? between(1, 3000)
                                               : between(65535, 280000));
    };
    for (int step = 0; step < 2500; ++step) {
      // Of the 100 values, 22 create, 33 write, 5 skip, 20 ascend, 15 write a whole chunk and 5 a
      // bare block; 57, for example, is a skip.
      const uint64_t kind = between(0, 99);
      std::string what;
      std::pair<int32_t, int32_t> results;
      // With nothing open a create is forced, because the write, skip and ascend branches need
      // open.back().
      if (kind < 22 || open.empty()) {
        const int32_t flags = std::array<int32_t, 4>{
            0, MMIO_CREATELIST, MMIO_CREATERIFF,
            MMIO_CREATELIST | MMIO_CREATERIFF}[between(0, 3)];
        what = "create with flags " + std::to_string(flags);
        std::array<mmmck, 2> chunk{};
        chunk[0].ckid = chunk[1].ckid = 0x63643030;
        chunk[0].fccType = chunk[1].fccType = 0x20636572;
        results = files.Both([&](SandrelHandle file, int which) {
          return mmmCreateChunk(file, &chunk[which], flags);
        });
        open.push_back(chunk);
      } else if (kind < 55) {
        const uint32_t count = size();
        what = "write of " + std::to_string(count);
        results = files.Both([&](SandrelHandle file, int which) {
          return mmmWrite(file, &open.back()[which], data.data(), count);
        });
      } else if (kind < 60) {
        // A skip writes nothing, so a later write may start past the end of the file, and the gap
        // must read the same in both.
        const auto count = static_cast<uint32_t>(between(0, 5000));
        what = "skip of " + std::to_string(count);
        results = files.Both([&](SandrelHandle file, int which) {
          return mmmSkip(file, &open.back()[which], count);
        });
      } else if (kind < 80) {
        // Four draws in five recompute; with 0, ascend writes the size the record holds.
        const int32_t recompute = between(0, 4) != 0 ? 1 : 0;
        what = "ascend, recompute " + std::to_string(recompute);
        std::array<mmmck, 2> chunk = open.back();
        open.pop_back();
        results = files.Both([&](SandrelHandle file, int which) {
          return mmmAscend(file, &chunk[which], recompute);
        });
        // The pair has left open, so the check after the branches no longer sees it.
        EXPECT_TRUE(SameRecord(chunk[0], chunk[1])) << what;
      } else if (kind < 95) {
        const uint32_t count = size();
        const bool withRecord = between(0, 1) == 0;
        what = "whole chunk of " + std::to_string(count);
        std::array<mmmck, 2> chunk{};
        results = files.Both([&](SandrelHandle file, int which) {
          return mmmWriteChunk(file, 0x62773130, data.data() + 7, count,
                               withRecord ? &chunk[which] : nullptr);
        });
        EXPECT_TRUE(SameRecord(chunk[0], chunk[1])) << what;
      } else {
        const uint32_t count = size();
        what = "block of " + std::to_string(count);
        results = files.Both([&](SandrelHandle file, int) {
          return mmmWriteToFile(file, data.data() + 3, count);
        });
      }
      // Zero is required as well as equality, or two equal failures would pass.
      ASSERT_EQ(results.first, 0) << "step " << step << ", " << what;
      ASSERT_EQ(results.first, results.second)
          << "step " << step << ", " << what;
      if (!open.empty()) {
        ASSERT_TRUE(SameRecord(open.back()[0], open.back()[1]))
            << "step " << step << ", " << what;
      }
      const auto positions = files.Positions();
      ASSERT_EQ(positions.first, positions.second)
          << "step " << step << ", " << what;
    }
    while (!open.empty()) {
      std::array<mmmck, 2> chunk = open.back();
      open.pop_back();
      const auto results = files.Both([&](SandrelHandle file, int which) {
        return mmmAscend(file, &chunk[which], 1);
      });
      ASSERT_EQ(results.first, results.second);
    }
    const auto [onDisk, reference] = files.Finish();
    // Equal sizes are required first, because the three-iterator mismatch below reads the
    // reference for the whole length of onDisk.
    ASSERT_EQ(onDisk.size(), reference.size());
    EXPECT_TRUE(onDisk == reference)
        << "first difference at offset "
        << (std::mismatch(onDisk.begin(), onDisk.end(), reference.begin())
                .first -
            onDisk.begin());
  }
}

} // namespace
} // namespace sandrel::test
#endif

// The WriteFile calls that the shipping sandrel.dll makes for a file of
// small chunks. The test process points the DLL's import of WriteFile at a
// counter that passes each call on, so every call the DLL's own code makes
// is counted, and none of the test's.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Sandrel.h"
#include "SandrelStreams.h"
#include "WindowsTestFiles.h"

namespace {

using WriteFileCall = BOOL(WINAPI *)(HANDLE, LPCVOID, DWORD, LPDWORD,
                                     LPOVERLAPPED);

WriteFileCall realWriteFile = nullptr;
uint64_t writeFileCalls = 0;

BOOL WINAPI CountingWriteFile(HANDLE file, LPCVOID data, DWORD count,
                              LPDWORD written, LPOVERLAPPED overlapped) {
  ++writeFileCalls;
  return realWriteFile(file, data, count, written, overlapped);
}

// Points every entry of the module's import address table that holds
// target at replacement; returns how many entries were changed.
int RedirectImport(HMODULE module, void *target, void *replacement) {
  auto *base = reinterpret_cast<uint8_t *>(module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt =
      reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) {
    return 0;
  }
  int changed = 0;
  for (auto *library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(
           base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    for (auto *entry =
             reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->FirstThunk);
         entry->u1.Function != 0; ++entry) {
      if (reinterpret_cast<void *>(entry->u1.Function) != target) {
        continue;
      }
      DWORD protection = 0;
      VirtualProtect(&entry->u1.Function, sizeof entry->u1.Function,
                     PAGE_READWRITE, &protection);
      entry->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&entry->u1.Function, sizeof entry->u1.Function, protection,
                     &protection);
      ++changed;
    }
  }
  return changed;
}

uint32_t U32At(const std::vector<uint8_t> &bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST(DllWriteCalls, SmallChunksMakeFewWriteFileCalls) {
  HMODULE dll = GetModuleHandleW(L"sandrel.dll");
  ASSERT_NE(dll, nullptr) << "the test runs on the DLL";
  void *writeFile = reinterpret_cast<void *>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WriteFile"));
  ASSERT_NE(writeFile, nullptr);
  realWriteFile = reinterpret_cast<WriteFileCall>(writeFile);
  ASSERT_GT(RedirectImport(dll, writeFile,
                           reinterpret_cast<void *>(&CountingWriteFile)),
            0)
      << "the DLL imports WriteFile";

  sandrel::wintest::ScratchDirectory dir;
  ASSERT_TRUE(dir.ok());
  const std::wstring path = dir.File(L"small-chunks.avi");
  constexpr uint32_t kChunks = 4000;
  constexpr uint32_t kChunkBytes = 64;
  writeFileCalls = 0;
  {
    Sandrel writer;
    MainAVIHeader main{};
    main.dwMicroSecPerFrame = 40000;
    main.dwFlags = AVIF_HASINDEX;
    main.dwTotalFrames = kChunks;
    ASSERT_EQ(writer.Open(path.c_str(), &main), 0);
    const sandrel::VideoStream video =
        sandrel::MakeVideoStream(sandrel::kBiRgb, 4, 4, 32, {25, 1});
    ASSERT_EQ(writer.AddStream(nullptr, &video.header, &video.format,
                               sizeof video.format),
              0);
    const std::vector<uint8_t> chunk(kChunkBytes, 0x5A);
    for (uint32_t i = 0; i < kChunks; ++i) {
      ASSERT_EQ(
          writer.Write(0, chunk.data(), kChunkBytes, 0x6364, AVIIF_KEYFRAME),
          0);
    }
    ASSERT_EQ(writer.Close(kChunks, 0), 0);
  }
  const uint64_t calls = writeFileCalls;
  RecordProperty("WriteFileCalls", std::to_string(calls));
  // A chunk a call (or four) would be thousands; the write buffer sends
  // the file in a few large writes, and Close adds the indexes and the
  // header region.
  EXPECT_GE(calls, 1u) << "the counter sees the DLL's writes";
  EXPECT_LE(calls, 40u) << calls << " WriteFile calls for " << kChunks
                        << " chunks of " << kChunkBytes << " bytes";

  // The file is whole: "AVI " and every chunk in the legacy index.
  const std::vector<uint8_t> bytes = sandrel::wintest::ReadFileBytes(path);
  ASSERT_GT(bytes.size(), size_t{kChunks} * (8 + kChunkBytes));
  EXPECT_EQ(std::memcmp(bytes.data() + 8, "AVI ", 4), 0);
  const size_t idx1 = bytes.size() - 8 - size_t{kChunks} * 16;
  EXPECT_EQ(std::memcmp(bytes.data() + idx1, "idx1", 4), 0);
  EXPECT_EQ(U32At(bytes, idx1 + 4), kChunks * 16);
}

} // namespace

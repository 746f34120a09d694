#include "support/MemoryFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sandrel::test {

bool MemoryFile::Read(uint64_t offset, void *out, size_t length) const {
  if (offset > size_ || length > size_ - offset) {
    return false;
  }
  auto *bytes = static_cast<uint8_t *>(out);
  while (length > 0) {
    const uint64_t page = offset / kPageSize;
    const size_t within = static_cast<size_t>(offset % kPageSize);
    const size_t take = std::min(length, kPageSize - within);
    auto found = pages_.find(page);
    if (found != pages_.end()) {
      std::memcpy(bytes, found->second->data() + within, take);
    } else {
      std::memset(bytes, 0, take);
    }
    bytes += take;
    offset += take;
    length -= take;
  }
  return true;
}

void MemoryFile::Store(uint64_t offset, const uint8_t *data, size_t length) {
  size_ = std::max(size_, offset + length);
  while (length > 0) {
    const uint64_t page = offset / kPageSize;
    const size_t within = static_cast<size_t>(offset % kPageSize);
    const size_t take = std::min(length, kPageSize - within);
    std::unique_ptr<Page> &stored = pages_[page];
    if (!stored) {
      stored = std::make_unique<Page>();
      stored->fill(0);
    }
    std::memcpy(stored->data() + within, data, take);
    data += take;
    offset += take;
    length -= take;
  }
}

void MemoryFile::Extend(uint64_t offset, size_t length) {
  size_ = std::max(size_, offset + length);
  dropped_ += length;
}

void MemoryFile::TruncateAt(uint64_t offset) {
  if (offset >= size_) {
    return;
  }
  for (auto page = pages_.begin(); page != pages_.end();) {
    const uint64_t begin = page->first * kPageSize;
    if (begin >= offset) {
      page = pages_.erase(page);
      continue;
    }
    if (begin + kPageSize > offset) {
      const auto keep = static_cast<size_t>(offset - begin);
      std::fill(page->second->begin() + keep, page->second->end(), 0);
    }
    ++page;
  }
  size_ = offset;
  dropped_ = std::min(dropped_, size_);
}

bool MemoryFile::SaveSparse(const std::string &diskPath) const {
  {
    std::ofstream out(diskPath, std::ios::binary | std::ios::trunc);
    for (const auto &[page, bytes] : pages_) {
      const uint64_t offset = page * kPageSize;
      const auto length = static_cast<std::streamsize>(
          std::min<uint64_t>(kPageSize, size_ - offset));
      out.seekp(static_cast<std::streamoff>(offset));
      out.write(reinterpret_cast<const char *>(bytes->data()), length);
    }
    if (!out) {
      return false;
    }
  }
  std::error_code error;
  std::filesystem::resize_file(diskPath, size_, error);
  return !error;
}

void MemoryFileSystem::DropWritesFrom(const void *data, size_t length) {
  payloads_.emplace_back(static_cast<const uint8_t *>(data), length);
}

std::shared_ptr<MemoryFile>
MemoryFileSystem::FileAt(const PathString &path) const {
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : found->second;
}

host::Handle MemoryFileSystem::CreateOutputFile(const host::PathChar *path,
                                                uint32_t access,
                                                uint32_t shareMode,
                                                uint32_t disposition,
                                                uint32_t attributes) {
  lastCreate = {access, shareMode, disposition, attributes};
  if (path == nullptr || path[0] == 0) {
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<MemoryFile> &file = files_[PathString(path)];
  if (!file) {
    file = std::make_shared<MemoryFile>();
  }
  file->Truncate();
  ++openHandles_;
  return reinterpret_cast<host::Handle>(new OpenFile{file, 0});
}

bool MemoryFileSystem::WriteBytes(host::Handle file, const void *data,
                                  uint32_t count, uint32_t *transferred) {
  auto *open = reinterpret_cast<OpenFile *>(file);
  if (transferred != nullptr) {
    *transferred = 0;
  }
  if (open == nullptr || (data == nullptr && count != 0)) {
    return false;
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  const auto address = reinterpret_cast<uintptr_t>(data);
  const bool payload =
      count != 0 &&
      std::any_of(payloads_.begin(), payloads_.end(), [&](const auto &range) {
        const auto begin = reinterpret_cast<uintptr_t>(range.first);
        return address >= begin && address - begin < range.second;
      });
  if (payload || !keepBytes) {
    open->file->Extend(open->position, count);
  } else if (count != 0) {
    open->file->Store(open->position, bytes, count);
  }
  open->position += count;
  if (transferred != nullptr) {
    *transferred = count;
  }
  return true;
}

bool MemoryFileSystem::CloseFile(host::Handle file) {
  auto *open = reinterpret_cast<OpenFile *>(file);
  if (open == nullptr) {
    return false;
  }
  delete open;
  --openHandles_;
  return true;
}

bool MemoryFileSystem::TruncateFile(host::Handle file) {
  auto *open = reinterpret_cast<OpenFile *>(file);
  if (open == nullptr) {
    return false;
  }
  open->file->TruncateAt(open->position);
  return true;
}

int32_t MemoryFileSystem::SeekFile64(host::Handle file, const int64_t *distance,
                                     uint64_t *newPosition, uint32_t origin) {
  auto *open = reinterpret_cast<OpenFile *>(file);
  if (open == nullptr ||
      (origin != host::kSeekFromStart && origin != host::kSeekFromCurrent)) {
    return -1;
  }
  const int64_t move = distance != nullptr ? *distance : 0;
  const int64_t base =
      origin == host::kSeekFromStart ? 0 : static_cast<int64_t>(open->position);
  if (base + move < 0) {
    return -1;
  }
  open->position = static_cast<uint64_t>(base + move);
  if (newPosition != nullptr) {
    *newPosition = open->position;
  }
  return 0;
}

int32_t MemoryFileSystem::QueryMaxFileSize(const host::PathChar *,
                                           uint64_t &size) {
  if (queryStatus >= 0) {
    size = largestFile;
  }
  return queryStatus;
}

int MemoryFileSystem::MultiByteToWide(uint32_t codePage, uint32_t flags,
                                      const char *text, int bytes,
                                      host::WideChar *out, int outUnits) {
  return host::PlatformFiles().MultiByteToWide(codePage, flags, text, bytes,
                                               out, outUnits);
}

int MemoryFileSystem::WideToMultiByte(uint32_t codePage, uint32_t flags,
                                      const host::WideChar *text, int units,
                                      char *out, int outBytes) {
  return host::PlatformFiles().WideToMultiByte(codePage, flags, text, units,
                                               out, outBytes);
}

} // namespace sandrel::test

/*
 * Stores a file as 512-byte pages in an ordered map keyed by offset / 512, with the length kept
 * apart in size_. A page missing from the map reads as zeros, so null writes and lengthening store
 * nothing. Two rules hold between calls: no stored page starts at or past size_, and bytes of the
 * last page past size_ are zero. Comparing, saving and later growth rely on them.
 */
#include "support/SparseFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace sandrel::test {

const SparseFile::Page *SparseFile::PageAt(uint64_t index) const {
  const auto found = pages_.find(index);
  return found == pages_.end() ? nullptr : &found->second;
}

bool SparseFile::Read(uint64_t offset, void *out, size_t length) const {
  // Written as a subtraction so that a huge offset plus length cannot wrap. An empty read exactly
  // at the end succeeds.
  if (offset > size_ || length > size_ - offset) {
    return false;
  }
  auto *bytes = static_cast<uint8_t *>(out);
  while (length > 0) {
    // Splits the range at page borders: 100 bytes at 1000 are 24 bytes from place 488 of page 1,
    // then 76 from the start of page 2.
    const size_t within = static_cast<size_t>(offset % kPageSize);
    const size_t take = std::min(length, kPageSize - within);
    if (const Page *page = PageAt(offset / kPageSize)) {
      std::memcpy(bytes, page->data() + within, take);
    } else {
      std::memset(bytes, 0, take);
    }
    bytes += take;
    offset += take;
    length -= take;
  }
  return true;
}

void SparseFile::Write(uint64_t offset, const uint8_t *data, size_t length) {
  // A write past the end leaves a gap that reads as zero.
  size_ = std::max(size_, offset + length);
  if (data == nullptr) {
    // Only pages already stored need zeroing; the rest reads as zero.
    const uint64_t end = offset + length;
    for (auto page = pages_.lower_bound(offset / kPageSize);
         page != pages_.end() && page->first * kPageSize < end; ++page) {
      const uint64_t start = page->first * kPageSize;
      // Clips the range to this page: zeroing 1000 to 1100 clears bytes 488 to 511 of page 1 and 0
      // to 75 of page 2.
      const size_t from = static_cast<size_t>(std::max(offset, start) - start);
      const size_t to = static_cast<size_t>(
          std::min<uint64_t>(end, start + kPageSize) - start);
      std::memset(page->second.data() + from, 0, to - from);
    }
    return;
  }
  while (length > 0) {
    const size_t within = static_cast<size_t>(offset % kPageSize);
    const size_t take = std::min(length, kPageSize - within);
    // A new page starts as zeros (value-initialised).
    Page &page = pages_.try_emplace(offset / kPageSize).first->second;
    std::memcpy(page.data() + within, data, take);
    data += take;
    offset += take;
    length -= take;
  }
}

void SparseFile::Resize(uint64_t size) {
  if (size < size_) {
    // Erases from the first page that starts at or past the new size: for 1000 that is page 2,
    // while page 1 stays because it holds bytes 512 to 999.
    pages_.erase(pages_.lower_bound((size + kPageSize - 1) / kPageSize),
                 pages_.end());
    // Clears the rest of the page the cut runs through; otherwise the old bytes would reappear
    // when the file grows again.
    if (size % kPageSize != 0) {
      if (auto found = pages_.find(size / kPageSize); found != pages_.end()) {
        std::fill(found->second.begin() +
                      static_cast<std::ptrdiff_t>(size % kPageSize),
                  found->second.end(), 0);
      }
    }
  }
  size_ = size;
}

std::optional<uint64_t>
SparseFile::FirstDifference(const SparseFile &other) const {
  // Stands in for a missing page, so a stored page of zeros equals one never stored.
  static const Page kZeros{};
  std::vector<uint64_t> indexes;
  for (const auto &[index, page] : pages_) {
    indexes.push_back(index);
  }
  for (const auto &[index, page] : other.pages_) {
    indexes.push_back(index);
  }
  // Sorting makes the first mismatch found the lowest one. An index stored in both files appears
  // twice, which only repeats a comparison.
  std::sort(indexes.begin(), indexes.end());
  for (uint64_t index : indexes) {
    const Page *mine = PageAt(index);
    const Page *theirs = other.PageAt(index);
    const Page &a = mine != nullptr ? *mine : kZeros;
    const Page &b = theirs != nullptr ? *theirs : kZeros;
    if (a != b) {
      const auto [at, unused] = std::mismatch(a.begin(), a.end(), b.begin());
      return index * kPageSize + static_cast<uint64_t>(at - a.begin());
    }
  }
  // With equal pages the files part where the shorter one ends: sizes 1000 and 1200 give 1000.
  if (size_ != other.size_) {
    return std::min(size_, other.size_);
  }
  return std::nullopt;
}

bool SparseFile::SaveSparse(const std::string &diskPath) const {
  {
    std::ofstream out(diskPath, std::ios::binary | std::ios::trunc);
    for (const auto &[index, bytes] : pages_) {
      const uint64_t offset = index * kPageSize;
      // The last page is written only up to the file's size: at size 1000, page 1 gives 488 bytes.
      const auto length = static_cast<std::streamsize>(
          std::min<uint64_t>(kPageSize, size_ - offset));
      out.seekp(static_cast<std::streamoff>(offset));
      out.write(reinterpret_cast<const char *>(bytes.data()), length);
    }
    if (!out) {
      return false;
    }
  }
  std::error_code error;
  // Runs after the stream has closed, and gives the file its full length when it ends in a hole.
  std::filesystem::resize_file(diskPath, size_, error);
  return !error;
}

} // namespace sandrel::test

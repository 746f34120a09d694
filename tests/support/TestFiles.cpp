/*
 * Converts paths to the host's string type and manages scratch directories for tests.
 */
#include "support/TestFiles.h"

#include <atomic>
#include <random>
#include <system_error>

namespace sandrel::test {

HostPath ToHostPath(const std::filesystem::path &path) {
#if defined(_WIN32)
  return path.wstring();
#else
  return path.u16string();
#endif
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("sandrel-test-" + std::to_string(random()) + "-" +
                    std::to_string(counter++));
    std::error_code error;
    // False for a name already taken, so the loop draws another.
    if (std::filesystem::create_directory(path_, error)) {
      return;
    }
  }
}

TempDir::~TempDir() {
  // The overload taking an error code reports failure without throwing, as a destructor needs.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

} // namespace sandrel::test

// The three ways the writer's own file stack runs in the tests that drive
// it: synchronous (the write buffer alone), writing behind (a queue and its
// thread in front of the buffer) and with the syncs of the crash protocol.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "SandrelOptions.h"

namespace sandrel::test {

enum class StackMode { Synchronous, WriteBehind, Syncs };

inline const char *StackModeName(StackMode mode) {
  switch (mode) {
  case StackMode::Synchronous:
    return "Synchronous";
  case StackMode::WriteBehind:
    return "WriteBehind";
  case StackMode::Syncs:
    return "Syncs";
  }
  return "";
}

inline void PrintTo(StackMode mode, std::ostream *out) {
  *out << StackModeName(mode);
}

/// The writer's options for mode; queueBytes is the write-behind queue's.
inline SandrelOptions StackOptions(StackMode mode, uint64_t queueBytes) {
  SandrelOptions options{};
  options.structSize = sizeof options;
  if (mode == StackMode::WriteBehind) {
    options.writeBehindBytes = queueBytes;
  }
  if (mode == StackMode::Syncs) {
    // Only the syncs the crash protocol orders, not those of time.
    options.syncMilliseconds = 3'600'000;
  }
  return options;
}

/// The modes as a test parameter, named.
#define SANDREL_INSTANTIATE_STACK_MODES(Suite)                                 \
  INSTANTIATE_TEST_SUITE_P(                                                    \
      Modes, Suite,                                                            \
      ::testing::Values(::sandrel::test::StackMode::Synchronous,               \
                        ::sandrel::test::StackMode::WriteBehind,               \
                        ::sandrel::test::StackMode::Syncs),                    \
      [](const ::testing::TestParamInfo<::sandrel::test::StackMode> &info) {   \
        return std::string(::sandrel::test::StackModeName(info.param));        \
      })

} // namespace sandrel::test

// The fuzzers' seed corpora and every input a fuzzer found at fault
// (regressions/<fuzzer>/), through the fuzzers' own harness, in the normal
// test builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SandrelRepair.h"
#include "harness/ReaderScenario.h"
#include "harness/RepairScenario.h"
#include "harness/WriterScenario.h"

namespace sandrel::fuzz {
namespace {

namespace fs = std::filesystem;

// Runs stored input files through the writer, reader and repair harnesses as GoogleTest cases.
// InputsOf lists one fuzzer's folder, AllInputs joins those lists and splits them by file name
// prefix, and Violations uses the fuzzer name carried in each Input to pick the harness. The
// Replay suite makes one test of each file, while the seed tests further down read the corpus
// folders directly and check what the harness results report. Folders are listed when the program
// runs, so a new file becomes a test without a code change.
struct Input {
  std::string fuzzer;
  fs::path path;
};

// Test names and messages show the input's file name.
void PrintTo(const Input &input, std::ostream *out) {
  *out << input.path.filename().string();
}

// A missing folder gives an empty list, so a fuzzer with no regressions needs no directory; tests
// that depend on seeds must check for emptiness themselves.
std::vector<Input> InputsOf(const std::string &fuzzer, const char *folder) {
  std::vector<Input> inputs;
  const fs::path directory = fs::path(SANDREL_FUZZ_DIR) / folder / fuzzer;
  if (fs::is_directory(directory)) {
    for (const fs::directory_entry &entry : fs::directory_iterator(directory)) {
      if (entry.is_regular_file() && entry.path().filename() != "README.md") {
        inputs.push_back({fuzzer, entry.path()});
      }
    }
  }
  // Directory iteration has no specified order; sorting by path keeps the test order stable
  // between runs.
  std::sort(inputs.begin(), inputs.end(),
            [](const Input &a, const Input &b) { return a.path < b.path; });
  return inputs;
}

// Every input, or those of one kind: a regression whose fault is known and
// not yet mended is named DISABLED_<what> and replays only on demand
// (--gtest_also_run_disabled_tests).
std::vector<Input> AllInputs(bool disabled) {
  std::vector<Input> all;
  for (const char *folder : {"corpus", "regressions"}) {
    for (const char *fuzzer :
         {"writer_fuzzer", "reader_fuzzer", "repair_fuzzer"}) {
      for (const Input &input : InputsOf(fuzzer, folder)) {
        // rfind from position 0 can match only at the start, so "DISABLED_x" counts as named and
        // "x-DISABLED_" does not.
        const bool named =
            input.path.filename().string().rfind("DISABLED_", 0) == 0;
        if (named == disabled) {
          all.push_back(input);
        }
      }
    }
  }
  return all;
}

std::vector<uint8_t> ReadAll(const fs::path &path) {
  // Binary mode keeps Windows from translating line endings, which would change the input.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Violations(const Input &input) {
  const std::vector<uint8_t> bytes = ReadAll(input.path);
  if (input.fuzzer == "writer_fuzzer") {
    return RunWriterScenario(bytes.data(), bytes.size()).violations;
  }
  if (input.fuzzer == "repair_fuzzer") {
    return RunRepairScenario(bytes.data(), bytes.size()).violations;
  }
  // Every other name lands here, so a fuzzer added to AllInputs also needs a branch above.
  return RunReaderScenario(bytes.data(), bytes.size()).violations;
}

class Replay : public ::testing::TestWithParam<Input> {};

TEST_P(Replay, HoldsEveryRule) {
  std::string text;
  for (const std::string &violation : Violations(GetParam())) {
    text += violation + '\n';
  }
  EXPECT_TRUE(text.empty()) << GetParam().path.string() << ":\n" << text;
}

std::string InputName(const ::testing::TestParamInfo<Input> &info) {
  // The kind of folder comes from two levels up: corpus/writer_fuzzer/stack-syncs-unfinished
  // becomes corpus_writer_fuzzer_stack_syncs_unfinished. GoogleTest requires unique names, so two
  // files of one folder must differ in more than punctuation.
  std::string name =
      info.param.path.parent_path().parent_path().filename().string() + '_' +
      info.param.fuzzer + '_' + info.param.path.filename().string();
  std::replace_if(
      name.begin(), name.end(),
      [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Replay, ::testing::ValuesIn(AllInputs(false)),
                         InputName);
// Without this, GoogleTest reports a failure when both lists of inputs are empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Replay);
// The prefix of the instantiation name is what disables these tests; the one in the file name ends
// up inside the test name, where GoogleTest ignores it.
INSTANTIATE_TEST_SUITE_P(DISABLED_KnownFaults, Replay,
                         ::testing::ValuesIn(AllInputs(true)), InputName);

// The seeds are where the fuzzer starts: together they must reach the
// files the fuzzer is meant to explore from.
TEST(WriterSeeds, ReachFinishedFilesOfEveryShape) {
  WriterScenarioResult total;
  const std::vector<Input> seeds = InputsOf("writer_fuzzer", "corpus");
  ASSERT_FALSE(seeds.empty());
  for (const Input &seed : seeds) {
    const std::vector<uint8_t> bytes = ReadAll(seed.path);
    const WriterScenarioResult result =
        RunWriterScenario(bytes.data(), bytes.size());
    // Counts are summed over the seeds, so each shape needs just one seed that reaches it.
    total.filesChecked += result.filesChecked;
    total.severalSegments += result.severalSegments;
    total.interleaved += result.interleaved;
    total.withMarkers += result.withMarkers;
    total.chunkRoutinesChecked += result.chunkRoutinesChecked;
    total.repairsChecked += result.repairsChecked;
  }
  EXPECT_GT(total.filesChecked, 0u);
  EXPECT_GT(total.severalSegments, 0u);
  EXPECT_GT(total.interleaved, 0u);
  EXPECT_GT(total.withMarkers, 0u);
  EXPECT_GT(total.chunkRoutinesChecked, 0u);
  EXPECT_GT(total.repairsChecked, 0u);
}

// The seeds on the shipping stack reach, in each of its modes, finished
// files checked against their chunks and an unfinished one repaired.
TEST(WriterSeeds, ReachCheckedFilesOnTheStackInEveryMode) {
  for (const char *mode : {"synchronous", "write-behind", "syncs"}) {
    WriterScenarioResult total;
    for (const Input &seed : InputsOf("writer_fuzzer", "corpus")) {
      if (seed.path.filename().string().rfind(std::string("stack-") + mode +
                                                  "-",
                                              0) != 0) {
        continue;
      }
      const std::vector<uint8_t> bytes = ReadAll(seed.path);
      const WriterScenarioResult result =
          RunWriterScenario(bytes.data(), bytes.size());
      total.filesChecked += result.filesChecked;
      total.repairsChecked += result.repairsChecked;
      total.withMarkers += result.withMarkers;
    }
    // SeedWriter.cpp saves two closed recordings and one unfinished per mode. A mode with no
    // matching seeds leaves the totals at zero and fails here.
    EXPECT_GE(total.filesChecked, 2u) << mode;
    EXPECT_GT(total.withMarkers, 0u) << mode;
    EXPECT_GT(total.repairsChecked, 0u) << mode;
  }
}

TEST(ReaderSeeds, AreFilesTheCheckerAccepts) {
  const std::vector<Input> seeds = InputsOf("reader_fuzzer", "corpus");
  ASSERT_FALSE(seeds.empty());
  for (const Input &seed : seeds) {
    const std::vector<uint8_t> bytes = ReadAll(seed.path);
    // Stricter than Replay, which looks at violations alone: a seed must also be accepted.
    EXPECT_TRUE(RunReaderScenario(bytes.data(), bytes.size()).accepted)
        << seed.path.string();
  }
}

// The repair fuzzer starts from unfinished recordings that repair.
TEST(RepairSeeds, AreUnfinishedRecordingsThatRepair) {
  const std::vector<Input> seeds = InputsOf("repair_fuzzer", "corpus");
  ASSERT_FALSE(seeds.empty());
  for (const Input &seed : seeds) {
    const std::vector<uint8_t> bytes = ReadAll(seed.path);
    // This includes the seed cut by 100 bytes, whose last chunk was written with 204.
    EXPECT_EQ(RunRepairScenario(bytes.data(), bytes.size()).status,
              SANDREL_REPAIR_REPAIRED)
        << seed.path.string();
  }
}

} // namespace
} // namespace sandrel::fuzz

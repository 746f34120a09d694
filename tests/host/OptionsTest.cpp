// SetOptions: the record is checked field by field, may come from a later
// version of the header, is kept across Open, and is refused after it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/WriterFixture.h"

namespace sandrel::test {
namespace {

class Options : public WriterFixture {
protected:
  // The braces zero each field, flags and reserved included, so a test that changes one field
  // knows that this field causes the result.
  static SandrelOptions Valid() {
    SandrelOptions options{};
    options.structSize = sizeof options;
    return options;
  }
};

TEST_F(Options, RecordsThatAreRefused) {
  struct Case {
    const char *name;
    // The lambdas below capture nothing and therefore convert to this plain function pointer.
    void (*spoil)(SandrelOptions &);
    const char *reason;
  };
  const Case cases[] = {
      {"structSize 0", [](SandrelOptions &o) { o.structSize = 0; },
       "structSize is smaller than the first version of the record"},
      {"structSize one short",
       [](SandrelOptions &o) { o.structSize = SANDREL_OPTIONS_FIRST_SIZE - 1; },
       "structSize is smaller than the first version of the record"},
      {"an unknown flag", [](SandrelOptions &o) { o.flags = 0x2u; },
       "flags holds a bit this library does not know"},
      {"a known and an unknown flag",
       [](SandrelOptions &o) {
         // The known bit does not rescue the record: it is refused whole, not accepted with the
         // unknown bit dropped.
         o.flags = SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL | 0x80000000u;
       },
       "flags holds a bit this library does not know"},
      {"reserved set", [](SandrelOptions &o) { o.reserved = 1; },
       "the reserved field is not 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SandrelOptions options = Valid();
    // An acceptable value that serves as a trace: if it turned up in the writer's record, part of
    // a refused call would have been kept.
    options.syncMilliseconds = 7;
    c.spoil(options);
    SandrelClearError();
    EXPECT_EQ(writer->SetOptions(&options), AVIERR_BADPARAM);
    const SandrelError error = SandrelLastError();
    EXPECT_EQ(error.operation, SANDREL_OP_BAD_ARGUMENT);
    EXPECT_EQ(std::string(error.message),
              std::string("cannot set the options: ") + c.reason);
    // Nothing of a refused record is kept.
    const auto *side = Inspect().side();
    // Both outcomes are allowed, no record at all or one whose value is still 0, since no call on
    // this writer has succeeded yet.
    EXPECT_TRUE(side == nullptr || side->options.syncMilliseconds == 0);
  }
  EXPECT_EQ(writer->SetOptions(nullptr), AVIERR_BADPARAM);
  EXPECT_EQ(SandrelLastError().operation, SANDREL_OP_BAD_ARGUMENT);
}

TEST_F(Options, KeptThroughOpenAndRefusedAfterIt) {
  SandrelOptions first = Valid();
  // Differs from the 250 set next, so the check after Open can tell a replaced record from a first
  // one that stuck.
  first.syncMilliseconds = 99;
  ASSERT_EQ(writer->SetOptions(&first), 0);
  SandrelOptions options = Valid();
  options.flags = SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL;
  options.writeBehindBytes = uint64_t{48} << 20;
  options.syncMilliseconds = 250;
  ASSERT_EQ(writer->SetOptions(&options), 0); // the last call holds
  OpenWriter();
  const auto *side = Inspect().side();
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->options.flags, SANDREL_OPTION_REFUSE_WHEN_QUEUE_FULL);
  EXPECT_EQ(side->options.writeBehindBytes, uint64_t{48} << 20);
  EXPECT_EQ(side->options.syncMilliseconds, 250u);

  SandrelClearError();
  // The very record accepted before Open is refused now. The result is AVIERR_BADPARAM as for a
  // bad field; the operation, BAD_CALL instead of BAD_ARGUMENT, tells that the moment is wrong and
  // not the contents.
  EXPECT_EQ(writer->SetOptions(&options), AVIERR_BADPARAM);
  EXPECT_EQ(SandrelLastError().operation, SANDREL_OP_BAD_CALL);
  EXPECT_EQ(Inspect().side()->options.syncMilliseconds, 250u);

  // The table behind the record works as before: chunks go in, and Close
  // releases the record with it.
  const int32_t video = AddVideo(4, 2);
  const uint8_t frame[24] = {};
  for (int i = 0; i < 3000; ++i) { // past the table's first growth
    ASSERT_EQ(writer->Write(video, frame, sizeof frame, 0x6264, AVIIF_KEYFRAME),
              0);
  }
  // Growing the table must carry the options along, as both hang on the same record.
  EXPECT_EQ(Inspect().side()->options.syncMilliseconds, 250u);
  EXPECT_EQ(writer->Close(3000, 0), 0);
  EXPECT_EQ(Inspect().side(), nullptr);
  EXPECT_EQ(heap.Outstanding(), 0);
}

TEST_F(Options, LaterVersionsOfTheRecord) {
  // Stands for the record of a host built with a newer header: the known fields come first, so a
  // pointer to known is also the address of the whole, and structSize says how far it reaches.
  struct Later {
    SandrelOptions known;
    uint64_t added;
  };
  Later later{};
  later.known = Valid();
  later.known.structSize = sizeof later;
  later.known.syncMilliseconds = 40;
  // Accepted although the record is longer than this library's, because the added field is still 0
  // and so asks for nothing.
  EXPECT_EQ(writer->SetOptions(&later.known), 0);
  EXPECT_EQ(Inspect().side()->options.syncMilliseconds, 40u);
  // The writer keeps its own size, not the caller's, since it holds just the fields it knows.
  EXPECT_EQ(Inspect().side()->options.structSize, sizeof(SandrelOptions));

  later.added = 1; // a field this version cannot honour
  later.known.syncMilliseconds = 80;
  EXPECT_EQ(writer->SetOptions(&later.known), AVIERR_BADPARAM);
  EXPECT_EQ(std::string(SandrelLastError().message),
            "cannot set the options: the record sets a field this library "
            "does not know");
  // The refused 80 has not replaced the 40 accepted before.
  EXPECT_EQ(Inspect().side()->options.syncMilliseconds, 40u);
}

TEST_F(Options, WithoutMemoryAndWithoutOpen) {
  SandrelOptions options = Valid();
  // The first allocation from here fails, which is the one SetOptions needs; the same record is
  // accepted further down, so the failure leaves the writer usable.
  heap.FailAllocation(1);
  EXPECT_EQ(writer->SetOptions(&options), AVIERR_MEMORY);
  EXPECT_EQ(SandrelLastError().operation, SANDREL_OP_ALLOCATION);
  EXPECT_EQ(Inspect().side(), nullptr);

  // Options set on a writer that is destroyed unopened are released, and
  // a failed Open releases them too.
  ASSERT_EQ(writer->SetOptions(&options), 0);
  writer.reset();
  EXPECT_EQ(heap.Outstanding(), 0);
  // The fixture's writer was destroyed above, so the second half needs a new one.
  writer = std::make_unique<Sandrel>();
  ASSERT_EQ(writer->SetOptions(&options), 0);
  // Makes Open fail after the options are already held, to show that this path frees them too.
  memory.queryStatus = -1;
  const MainAVIHeader header = MainHeader();
  EXPECT_EQ(writer->Open(path.c_str(), &header), AVIERR_FILEOPEN);
  EXPECT_EQ(Inspect().side(), nullptr);
  EXPECT_EQ(heap.Outstanding(), 0);
}

} // namespace
} // namespace sandrel::test

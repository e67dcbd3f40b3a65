// The port that opens the source its answer names: what the pick sees, what
// stays closed when an open fails, and that each run of the handler reaches
// the source, which bounds what one run sees.
#include "platform/source_selector.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/device_error.h"

namespace {

using platform::ByteSource;
using platform::DeviceError;
using platform::OpenRequest;
using platform::PortLost;

// What the fake sources did, kept beyond their lives.
struct Journal {
  // One journal serves every source of a rig, so its order shows what happened to one source
  // before or after another.
  std::vector<std::string> events;
  std::vector<OpenRequest> opened;  // what each source was opened with
};

// A source that takes one queued chunk per read, at most one read per run
// of the handler, as the device ports do.
class FakeSource : public ByteSource {
 public:
  FakeSource(std::string name, Journal& journal, std::deque<std::string> chunks)
      : name_(std::move(name)), journal_(journal), chunks_(std::move(chunks)) {}
  // Destruction writes to the journal, so the journal has to outlive each source that refers to
  // it.
  ~FakeSource() override { journal_.events.push_back(name_ + " gone"); }

  // Unread bytes of the current block are answered for first, even after this run has had its
  // read. The next chunk replaces the block only once the block is used up.
  bool InputPending() override {
    if (pos_ < block_.size()) return true;
    // The one-read limit holds only inside a run; outside one, successive calls go through the
    // whole queue.
    if (!open_ || chunks_.empty() || (InRun() && readThisRun_)) return false;
    // The "lost" chunk stays at the front of the queue, so each later attempt to read throws
    // again.
    if (chunks_.front() == "lost") throw PortLost(name_ + " hung up");
    block_ = chunks_.front();
    chunks_.pop_front();
    pos_ = 0;
    readThisRun_ = true;
    return true;
  }
  // The view points into block_, so its bytes must be used before an InputPending() that loads the
  // next chunk.
  std::string_view Waiting() const override { return std::string_view(block_).substr(pos_); }
  // The count is cut to what is left, since substr() in Waiting() throws once pos_ is past the
  // end: with "xy" at position 1, a count of 5 moves to 2.
  void Consume(std::size_t count) override { pos_ += std::min(count, block_.size() - pos_); }
  void ClosePort() override {
    journal_.events.push_back(name_ + " close");
    open_ = false;
  }
  bool IsOpen() const override { return open_; }
  std::vector<std::string> OtherUsers() const override { return {name_ + "'s user"}; }

  bool failOpen = false;
  bool Running() const { return InRun(); }

 protected:
  void OpenParsed(const OpenRequest& request) override {
    // Noted before the failure below, so a refused open still shows in the journal as attempted.
    journal_.events.push_back(name_ + " open com" + request.portText);
    journal_.opened.push_back(request);
    if (failOpen) throw DeviceError(name_ + " cannot open");
    open_ = true;
  }
  void NewRun() override { readThisRun_ = false; }

 private:
  std::string name_;
  Journal& journal_;
  std::deque<std::string> chunks_;
  std::string block_;
  std::size_t pos_ = 0;
  bool open_ = false;
  bool readThisRun_ = false;
};

// The pick reads these fields when a port is opened, so a test sets them after building the rig
// and before OpenPort(). The journal is declared before the port and so destroyed after it, when a
// source still held has written its last event. The callback captures this, which ties it to the
// rig's address.
struct Rig {
  Journal journal;
  std::vector<OpenRequest> picked;
  std::deque<std::string> chunks;
  bool failPick = false;
  bool failOpen = false;
  int made = 0;
  platform::SourceSelector<FakeSource> port{[this](const OpenRequest& text) {
    // Recorded before the pick can fail, so picked counts refused answers too.
    picked.push_back(text);
    if (failPick) throw DeviceError("names no source");
    // Each source gets its own copy of the queue and the next number in its name: source1, then
    // source2.
    auto source = std::make_unique<FakeSource>("source" + std::to_string(++made), journal, chunks);
    source->failOpen = failOpen;
    return source;
  }};
};

struct PickCase {
  const char* legend;
  const char* openText;
  const char* portText;  // what the pick sees of the answer
  long baud;
  // Taken from the digits that lead the port text: "12abc" gives 12, while "/dev/pts/3" starts
  // with none and gives 0.
  std::int16_t number;  // the port number the notification is armed with
};

class SourcePick : public testing::TestWithParam<PickCase> {};

TEST_P(SourcePick, SeesTheAnswerAndOpensTheSourceWithTheSameRequest) {
  const PickCase& c = GetParam();
  Rig rig;
  rig.port.OpenPort(c.openText);
  ASSERT_EQ(rig.picked.size(), 1u) << c.legend;
  EXPECT_EQ(rig.picked[0].portText, c.portText) << c.legend;
  EXPECT_EQ(rig.picked[0].baud, c.baud) << c.legend;
  EXPECT_EQ(rig.journal.events,
            std::vector<std::string>{"source1 open com" + std::string(c.portText)})
      << c.legend;
  // Comparing whole requests also covers the fields not checked one by one above.
  EXPECT_EQ(rig.journal.opened, rig.picked) << c.legend << ": the text is parsed once";
  EXPECT_TRUE(rig.port.IsOpen()) << c.legend;
  ASSERT_NE(rig.port.Current(), nullptr) << c.legend;
  EXPECT_EQ(rig.port.OtherUsers(), std::vector<std::string>{"source1's user"}) << c.legend;
  EXPECT_NO_THROW(rig.port.ArmDataNotification(c.number, [] {})) << c.legend;
  // A neighbouring number is refused: opened as com2, the port does not arm for 3.
  EXPECT_THROW(rig.port.ArmDataNotification(static_cast<std::int16_t>(c.number + 1), [] {}),
               DeviceError)
      << c.legend;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SourcePick,
    testing::Values(PickCase{"a port number", "com2:4800,n,8,1,rs,cd0,ds0,cs0", "2", 4800, 2},
                    PickCase{"a device path holds no number", "com/dev/pts/3:9600,n,8,1",
                             "/dev/pts/3", 9600, 0},
                    PickCase{"an answer with colons of its own ends at the last one",
                             "comhost:2947:4800,n,8,1,rs", "host:2947", 4800, 0},
                    PickCase{"leading digits make the number", "com12abc:4800,n,8,1", "12abc", 4800,
                             12}));

TEST(SourceSelector, WhatFailsToOpenLeavesThePortClosed) {
  {
    Rig rig;
    // Without the "com" prefix the text is refused before the pick is called.
    EXPECT_THROW(rig.port.OpenPort("2:4800,n,8,1"), DeviceError);
    EXPECT_TRUE(rig.picked.empty()) << "a text that cannot be read is picked for";
    EXPECT_FALSE(rig.port.IsOpen());
  }
  {
    Rig rig;
    rig.failPick = true;
    EXPECT_THROW(rig.port.OpenPort("com2:4800,n,8,1"), DeviceError);
    EXPECT_FALSE(rig.port.IsOpen());
    EXPECT_EQ(rig.port.Current(), nullptr);
  }
  {
    Rig rig;
    rig.failOpen = true;
    EXPECT_THROW(rig.port.OpenPort("com2:4800,n,8,1"), DeviceError);
    EXPECT_FALSE(rig.port.IsOpen());
    EXPECT_EQ(rig.port.Current(), nullptr);
    EXPECT_THROW(rig.port.ArmDataNotification(2, [] {}), DeviceError);
    // There is no "source1 close", as the source never opened; "gone" appears while the rig still
    // lives, so the port has already dropped it.
    EXPECT_EQ(rig.journal.events, (std::vector<std::string>{"source1 open com2", "source1 gone"}));
  }
}

TEST(SourceSelector, ReopeningClosesTheEarlierSourceFirstAndClosingLetsItGo) {
  Rig rig;
  rig.port.OpenPort("com1:4800,n,8,1");
  rig.port.OpenPort("com2:4800,n,8,1");
  rig.port.ClosePort();
  EXPECT_EQ(rig.journal.events,
            (std::vector<std::string>{"source1 open com1", "source1 close", "source1 gone",
                                      "source2 open com2", "source2 close", "source2 gone"}));
  EXPECT_FALSE(rig.port.IsOpen());
  EXPECT_EQ(rig.port.Current(), nullptr);
  // With no source held, the port answers like an empty one instead of throwing.
  EXPECT_FALSE(rig.port.InputPending());
  EXPECT_TRUE(rig.port.Waiting().empty());
  EXPECT_EQ(rig.port.ReadChar(), '\0');
}

// The handler drains what is pending, as ReceiveHandler does.
std::string DrainInto(ByteSource& port, std::string& seen) {
  // Bytes reach seen only when the loop ends normally; a loss thrown by InputPending() leaves seen
  // as it was.
  std::string run;
  while (port.InputPending()) {
    const std::string_view block = port.Waiting();
    run.append(block);
    port.Consume(block.size());
  }
  seen += run;
  return run;
}

TEST(SourceSelector, EachRunOfTheHandlerReachesTheSourceSoItTakesOneBlock) {
  Rig rig;
  rig.chunks = {"$GP", "RMC", ",1\r\n"};
  rig.port.OpenPort("com2:4800,n,8,1");
  std::string seen;
  std::vector<std::string> runs;
  int depth = 0, deepest = 0;
  rig.port.ArmDataNotification(2, [&] {
    deepest = std::max(deepest, ++depth);
    // Were the handler entered again here, depth would reach 2 and deepest would record it.
    rig.port.DispatchNotification();  // never re-entered
    runs.push_back(DrainInto(rig.port, seen));
    --depth;
  });
  // Four dispatches for three chunks: the last finds nothing pending and does not call the
  // handler, which would have added an empty run.
  for (int i = 0; i < 4; ++i) rig.port.DispatchNotification();
  EXPECT_EQ(runs, (std::vector<std::string>{"$GP", "RMC", ",1\r\n"}));
  EXPECT_EQ(deepest, 1);
  EXPECT_FALSE(rig.port.Current()->Running()) << "the run ended for the source too";
}

TEST(SourceSelector, ALossDuringARunEndsTheRunAndReachesTheCaller) {
  Rig rig;
  // The first run takes "abc" and stops at its one-read limit before looking at "lost", so the
  // loss comes up in the second dispatch.
  rig.chunks = {"abc", "lost"};
  rig.port.OpenPort("com2:4800,n,8,1");
  std::string seen;
  rig.port.ArmDataNotification(2, [&] { DrainInto(rig.port, seen); });
  rig.port.DispatchNotification();
  EXPECT_THROW(rig.port.DispatchNotification(), PortLost);
  EXPECT_EQ(seen, "abc");
  // The source's run has to end on the exception path as well, or it would still count as running.
  EXPECT_FALSE(rig.port.Current()->Running());
}

TEST(SourceSelector, ReadCharTakesTheWaitingBytesOneByOne) {
  Rig rig;
  // Read outside a run, so the loop passes from the first chunk to the second without a dispatch
  // between them.
  rig.chunks = {"xy", "z"};
  rig.port.OpenPort("com2:4800,n,8,1");
  std::string read;
  while (rig.port.InputPending()) read += rig.port.ReadChar();
  EXPECT_EQ(read, "xyz");
  EXPECT_EQ(rig.port.ReadChar(), '\0') << "nothing pending";
}

}  // namespace

// The one owner of the monitor's signals: what each reports, once.
#include "platform/posix/signals.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <csignal>

namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(SignalsTest, EachEventIsReportedOnceAndTheFirstTerminationIsKept) {
  platform::Signals signals;
  EXPECT_FALSE(Readable(signals.Fd()));
  raise(SIGWINCH);
  raise(SIGWINCH);
  raise(SIGCONT);
  EXPECT_TRUE(Readable(signals.Fd()));
  const platform::Signals::Events events = signals.Take();
  EXPECT_TRUE(events.resized);
  EXPECT_TRUE(events.resumed);
  EXPECT_FALSE(events.stopRequested);
  EXPECT_FALSE(Readable(signals.Fd())) << "the pipe is emptied";
  EXPECT_FALSE(signals.Take().Any()) << "reported twice";

  raise(SIGTERM);
  raise(SIGINT);
  EXPECT_EQ(signals.StopSignal(), SIGTERM);
  signals.NoteStop(SIGHUP);
  EXPECT_EQ(signals.StopSignal(), SIGTERM);
}

// A shell without job control starts the program with SIGTSTP ignored:
// Ctrl-Z then does nothing, and stays ignored.
TEST(SignalsTest, AnIgnoredCtrlZStaysIgnored) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGTSTP, &ignore, &old), 0);
  {
    platform::Signals signals;
    struct sigaction now {};
    sigaction(SIGTSTP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    raise(SIGTSTP);
    signals.StopProcess();  // returns at once: nothing to stop
    EXPECT_FALSE(signals.Take().stopRequested);
  }
  struct sigaction after {};
  sigaction(SIGTSTP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  sigaction(SIGTSTP, &old, nullptr);
}

TEST(SignalsTest, OnlyOneAtATime) {
  platform::Signals signals;
  EXPECT_THROW(platform::Signals(), std::logic_error);
}

}  // namespace

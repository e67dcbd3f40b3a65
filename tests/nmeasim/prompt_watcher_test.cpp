/*
 * Feeds PromptWatcher text cut into pieces and checks when it reports the prompt. Feed's result
 * marks the piece that completes a match, while Seen tells whether one has been found at all, so a
 * prompt split over several calls must still be reported exactly once.
 */
#include <gtest/gtest.h>

#include <string>

#include "nmeasim/prompt_watcher.h"

namespace {

using nmeasim::PromptWatcher;

TEST(PromptWatcher, FindsThePromptWhereverTheOutputIsCut) {
  const std::string screen =
      "\x1b[2J\x1b[1;30HGlobal Positioning System \x1b[15;30HQuale porta com usi \x1b[?25h";
  for (std::size_t cut = 0; cut <= screen.size(); ++cut) {
    // cut2 starts at cut, so the middle piece may be empty.
    for (std::size_t cut2 = cut; cut2 <= screen.size(); cut2 += 7) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " and " + std::to_string(cut2));
      PromptWatcher w(nmeasim::kPortPrompt);
      const bool a = w.Feed(screen.substr(0, cut));
      const bool b = w.Feed(screen.substr(cut, cut2 - cut));
      const bool c = w.Feed(screen.substr(cut2));
      // The bools add up as integers: 1 means exactly one of the three pieces reported the prompt.
      EXPECT_EQ(a + b + c, 1);
      EXPECT_TRUE(w.Seen());
    }
  }
}

TEST(PromptWatcher, ByteByByte) {
  PromptWatcher w(nmeasim::kPortPrompt);
  int hits = 0;
  for (char c : std::string("xxQuale porta com usi ")) hits += w.Feed(std::string(1, c));
  EXPECT_EQ(hits, 1);
}

TEST(PromptWatcher, AnswersOnlyOnce) {
  PromptWatcher w(nmeasim::kPortPrompt);
  EXPECT_TRUE(w.Feed("Quale porta com usi "));
  EXPECT_FALSE(w.Feed("Quale porta com usi "));
}

TEST(PromptWatcher, NearMissesAreNotThePrompt) {
  for (const char* text : {"Quale porta com", "quale porta com usi", "Quale porta  com usi",
                           "Quale\x1b[1Cporta com usi", ""}) {
    SCOPED_TRACE(text);
    PromptWatcher w(nmeasim::kPortPrompt);
    EXPECT_FALSE(w.Feed(text));
    EXPECT_FALSE(w.Seen());
  }
}

}  // namespace

// The hunt for the receiver's speed as a pure decision: what it settles on,
// when it moves on, and what it never takes for a sentence.
#include "app/speed_hunt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using app::SpeedHunt;
using Turn = SpeedHunt::Turn;
using testing_support::Sentence;

const std::string kRmc = Sentence("GPRMC,010203,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E");
const std::string kGga = Sentence("GPGGA,010203,4916.45,N,12311.12,W,1,08,0.9,545.4,M,46.9,M,,");

// One step of a script: bytes received, or the step's time over.
struct Step {
  std::string bytes;  // empty: StepOver()
  Turn turn;
  long speed;  // Speed() afterwards
};

Step Bytes(std::string bytes, Turn turn, long speed) {
  return {std::move(bytes), turn, speed};
}
Step Over(Turn turn, long speed) {
  return {"", turn, speed};
}

TEST(SpeedHunt, ScriptsOfWhatArrivesAndWhenTheStepsEnd) {
  struct Case {
    const char* legend;
    std::vector<Step> steps;
  };
  const std::string lfOnly = kRmc.substr(0, kRmc.size() - 2) + "\n";
  // "*3B": a checksum with a letter, sent in lower case.
  std::string lowerCase = Sentence("GPRMC,1,A");
  ASSERT_EQ(lowerCase.substr(lowerCase.size() - 5), "*3B\r\n");
  lowerCase[lowerCase.size() - 3] = 'b';
  std::string wrongSum = kRmc;
  wrongSum[wrongSum.size() - 3] ^= 1;
  const Case cases[] = {
      {"two sentences at the first speed settle it",
       {Bytes(kRmc, Turn::kStay, 4800), Bytes(kGga, Turn::kSettled, 4800)}},
      {"a sentence cut in pieces counts once whole",
       {Bytes(kRmc.substr(0, 10), Turn::kStay, 4800), Bytes(kRmc.substr(10), Turn::kStay, 4800),
        Bytes(kGga.substr(0, 30), Turn::kStay, 4800),
        Bytes(kGga.substr(30), Turn::kSettled, 4800)}},
      {"nothing: the next speed, in the hunt's order",
       {Over(Turn::kNextSpeed, 9600), Over(Turn::kNextSpeed, 38400), Over(Turn::kNextSpeed, 115200),
        Bytes(kRmc + kGga, Turn::kSettled, 115200)}},
      {"one sentence gets one more step, then a second settles",
       {Bytes(kRmc, Turn::kStay, 4800), Over(Turn::kStay, 4800),
        Bytes(kGga, Turn::kSettled, 4800)}},
      {"one sentence and two steps: the next speed, counting afresh",
       {Bytes(kRmc, Turn::kStay, 4800), Over(Turn::kStay, 4800), Over(Turn::kNextSpeed, 9600),
        Bytes(kGga, Turn::kStay, 9600), Over(Turn::kStay, 9600), Over(Turn::kNextSpeed, 38400)}},
      {"a sentence begun before the speed changed is not finished after it",
       {Bytes(kRmc + kGga.substr(0, 20), Turn::kStay, 4800), Over(Turn::kStay, 4800),
        Over(Turn::kNextSpeed, 9600), Bytes(kGga.substr(20), Turn::kStay, 9600),
        Bytes(kRmc, Turn::kStay, 9600)}},
      {"a wrong checksum, a line feed alone, lower-case digits: no sentence",
       {Bytes(wrongSum, Turn::kStay, 4800), Bytes(lfOnly, Turn::kStay, 4800),
        Bytes(lowerCase, Turn::kStay, 4800), Over(Turn::kNextSpeed, 9600)}},
      {"a '$' inside starts the sentence again",
       {Bytes("$GPGSV,1,1*" + kRmc + kGga, Turn::kSettled, 4800)}},
      {"an overlong line is noise even with a good checksum at its end",
       {Bytes("$" + std::string(300, 'x') + kRmc.substr(1), Turn::kStay, 4800),
        Over(Turn::kNextSpeed, 9600)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    SpeedHunt hunt;
    int n = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++n));
      std::size_t used = 0;
      const Turn turn = s.bytes.empty() ? hunt.StepOver() : hunt.Receive(s.bytes, used);
      EXPECT_EQ(turn, s.turn);
      EXPECT_EQ(hunt.Speed(), s.speed);
      EXPECT_EQ(hunt.Settled(), s.turn == Turn::kSettled);
    }
  }
}

TEST(SpeedHunt, AFullRoundWithNothingStartsTheNextAtTheFirstSpeed) {
  SpeedHunt hunt;
  std::vector<long> tried{hunt.Speed()};
  for (std::size_t i = 1; i < app::kHuntOrder.size(); ++i) {
    EXPECT_EQ(hunt.StepOver(), Turn::kNextSpeed);
    tried.push_back(hunt.Speed());
  }
  EXPECT_EQ(tried, std::vector<long>(app::kHuntOrder.begin(), app::kHuntOrder.end()));
  EXPECT_EQ(hunt.Round(), 1);
  EXPECT_EQ(hunt.StepOver(), Turn::kRoundOver);
  EXPECT_EQ(hunt.Speed(), 4800);
  EXPECT_EQ(hunt.Round(), 2);
  EXPECT_EQ(hunt.StepOver(), Turn::kNextSpeed);
  EXPECT_EQ(hunt.Speed(), 9600);
  std::size_t used = 0;
  EXPECT_EQ(hunt.Receive(kRmc + kRmc, used), Turn::kSettled);
  EXPECT_EQ(hunt.Speed(), 9600);
}

// The settling sentence's line feed ends what the hunt used: what follows it
// in the block is the receiver's next sentence, for reception.
TEST(SpeedHunt, WhatFollowsTheSettlingSentenceIsLeft) {
  SpeedHunt hunt;
  const std::string block = "\x93\xff" + kRmc + kGga + "$GPGSA,A,3";
  std::size_t used = 0;
  ASSERT_EQ(hunt.Receive(block, used), Turn::kSettled);
  EXPECT_EQ(block.substr(used), "$GPGSA,A,3");
  // Once settled it stays: nothing moves it on.
  EXPECT_EQ(hunt.StepOver(), Turn::kSettled);
  EXPECT_EQ(hunt.Receive("garbage", used), Turn::kSettled);
  EXPECT_EQ(used, 7u);
  EXPECT_EQ(hunt.Speed(), 4800);
}

// Line noise of every byte value, as a UART at the wrong speed reads it,
// never passes for two sentences: 64 seeds of 64 KiB each, with '$', '*' and
// line ends made common.
TEST(SpeedHunt, NoiseIsNeverTakenForSentences) {
  const std::string alphabet = "$*\r\n0123456789ABCDEF,GP";
  for (std::uint32_t seed = 1; seed <= 64; ++seed) {
    std::mt19937 random(seed);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) {
      const std::uint32_t r = random();
      c = (r & 1) != 0 ? alphabet[(r >> 1) % alphabet.size()] : static_cast<char>(r >> 8);
    }
    SpeedHunt hunt;
    std::size_t used = 0;
    EXPECT_EQ(hunt.Receive(noise, used), Turn::kStay) << "seed " << seed;
  }
}

}  // namespace

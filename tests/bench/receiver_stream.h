// What a receiver at 4800 baud sends: one burst a second of GPRMC (valid
// fix), GPGGA, GPGSA, three GPGSV and GPVTG, about 480 bytes, the most the
// line carries in a second. Each burst has its own time, so the display rows
// change with every fix the way they do in the field.
#pragma once

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace bench {

// "hhmmss" of the given second of the day.
inline std::string TimeOfDay(long second) {
  char text[16];
  std::snprintf(text, sizeof text, "%02ld%02ld%02ld", (second / 3600) % 24, (second / 60) % 60,
                second % 60);
  return text;
}

// The GPRMC sentence of second `second`, with a valid fix that moves on.
inline std::string RmcSentence(long second) {
  char body[128];
  std::snprintf(body, sizeof body,
                "GPRMC,%s,A,4426.%03ld,N,01120.%03ld,E,005.2,045.0,231226,002.1,E",
                TimeOfDay(second).c_str(), second % 1000, (second * 7) % 1000);
  return testing_support::Sentence(body);
}

// One second of receiver output: the burst of the given second.
inline std::string ReceiverBurst(long second) {
  const std::string t = TimeOfDay(second);
  std::string out = RmcSentence(second);
  out +=
      testing_support::Sentence("GPGGA," + t + ",4426.000,N,01120.000,E,1,08,0.9,54.4,M,46.9,M,,");
  out += testing_support::Sentence("GPGSA,A,3,04,05,09,12,17,20,24,29,,,,,1.8,0.9,1.5");
  out +=
      testing_support::Sentence("GPGSV,3,1,12,04,67,012,42,05,45,143,39,09,22,301,35,12,10,052,30");
  out +=
      testing_support::Sentence("GPGSV,3,2,12,17,55,220,44,20,31,088,37,24,15,170,33,29,05,330,28");
  out += testing_support::Sentence("GPGSV,3,3,12,02,03,270,,07,01,100,,15,02,010,,31,04,200,");
  out += testing_support::Sentence("GPVTG,045.0,T,042.9,M,005.2,N,009.6,K");
  return out;
}

// Sentences in one burst.
inline constexpr int kSentencesPerBurst = 7;

// Bursts from second `first` on until at least `bytes` bytes; counts the
// sentences into `sentences` when given.
inline std::string ReceiverStream(std::size_t bytes, long first = 0, long* sentences = nullptr) {
  std::string out;
  long count = 0;
  for (long s = first; out.size() < bytes; ++s) {
    out += ReceiverBurst(s);
    count += kSentencesPerBurst;
  }
  if (sentences) *sentences = count;
  return out;
}

}  // namespace bench

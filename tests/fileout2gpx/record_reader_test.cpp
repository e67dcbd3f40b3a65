// How the reader cuts a byte stream into records, whatever the chunks it is fed in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_reader.h"

namespace fileout2gpx {
namespace {

// Everything the reader reported, as text that compares and prints well.
class EventLog : public RecordSink {
 public:
  // Writes one line per record, such as "record@0 cut [GPRMC] [1] [A]". The brackets keep an empty
  // field visible as "[]", so it can't be mistaken for a missing one.
  void OnRecord(const Record& record) override {
    std::string event = "record@" + std::to_string(record.offset) + (record.cutOff ? " cut" : "");
    for (std::string_view field : record.fields) event += " [" + std::string(field) + "]";
    events.push_back(event);
    // Joins the fields again to check the record's text against them. For a cut-off
    // "GPRMC;1;A;480" the text must end at "A;", since the unfinished 480 is in neither; a record
    // with no finished field must have an empty text.
    std::string text;
    for (std::string_view field : record.fields) text += std::string(field) + ";";
    EXPECT_EQ(record.text, text) << "the record's text is its fields with their ';'";
  }
  // The length takes in the ';' that closes the run-away field: "GPRMC;1;", 1500 letters and a ';'
  // give 8 + 1500 + 1 = 1509, which is also where the next record starts.
  void OnRunaway(std::uint64_t offset, std::uint64_t length) override {
    events.push_back("runaway@" + std::to_string(offset) + " " + std::to_string(length));
  }
  void OnGarbage(std::uint64_t offset, std::uint64_t length) override {
    events.push_back("garbage@" + std::to_string(offset) + " " + std::to_string(length));
  }
  // In the order of the callbacks, so comparing the whole vector also catches a wrong order and an
  // extra event.
  std::vector<std::string> events;
};

// Feeds the input in pieces of `chunk` bytes, the last one shorter if need be. `chunk` must not be
// 0, or the loop would never advance. Empty input gets no Feed at all, only Finish.
std::vector<std::string> Read(const std::string& input, std::size_t chunk) {
  EventLog log;
  RecordReader reader(log);
  for (std::size_t at = 0; at < input.size(); at += chunk)
    reader.Feed(input.data() + at, std::min(chunk, input.size() - at));
  // Only here does the reader learn that the input is over, which settles what is still open:
  // "abc" becomes garbage of 3 bytes, and "GPRMC;1;A;480" a record cut off.
  reader.Finish();
  return log.events;
}

struct StreamCase {
  const char* legend;
  std::string input;
  // The same list must come out for every chunk size.
  std::vector<std::string> events;
};

// Longer than kMaxRecordBytes, so no record can hold it. It has to stay above kStreams, whose
// initializer uses it: globals in one source file are built in the order they are defined.
const std::string kLong(1500, 'x');

// Offsets count bytes from the start of the input, including dropped ones: in
// "GPRMC;1;A;48GPRMC;2;GPRM;" the second record is at 10 + 2 = 12. The literal 1024 and 1025
// follow from kMaxRecordBytes, so changing that limit means changing them too.
const std::vector<StreamCase> kStreams = {
    {"empty input", "", {}},
    {"one record", "GPRMC;1;A;", {"record@0 [GPRMC] [1] [A]"}},
    {"records glued together",
     "GPRMC;1;A;GPRMC;2;V;GPRMC;3;A;",
     {"record@0 [GPRMC] [1] [A]", "record@10 [GPRMC] [2] [V]", "record@20 [GPRMC] [3] [A]"}},
    {"a longer type starting with GPRMC starts a record",
     "GPRMC;1;GPRMCX;2;",
     {"record@0 [GPRMC] [1]", "record@8 [GPRMCX] [2]"}},
    {"GPRMC inside a field: the record before is cut off there, a new one begins",
     "GPRMC;1;A;48GPRMC;2;GPRM;",
     {"record@0 cut [GPRMC] [1] [A]", "record@12 [GPRMC] [2] [GPRM]"}},
    {"the same at the end of the input",
     "GPRMC;1;A;48GPRMC",
     {"record@0 cut [GPRMC] [1] [A]", "record@12 cut"}},
    {"a type field restarted inside itself", "GPRMCGPRMC;1;", {"record@0 [GPRMCGPRMC] [1]"}},
    {"empty fields are kept (the log writes NULL, but be tolerant)",
     "GPRMC;;NULL;",
     {"record@0 [GPRMC] [] [NULL]"}},
    {"garbage before the first record",
     "\x01junk;more;GPRMC;1;",
     {"garbage@0 11", "record@11 [GPRMC] [1]"}},
    {"garbage without any ';' before the first record",
     "xxGPRMC;1;",
     {"garbage@0 2", "record@2 [GPRMC] [1]"}},
    {"nothing but garbage", "abc", {"garbage@0 3"}},
    {"a ';' inside a field splits it; the next record is found again",
     "GPRMC;12;35;A;GPRMC;2;A;",
     {"record@0 [GPRMC] [12] [35] [A]", "record@14 [GPRMC] [2] [A]"}},
    {"cut off inside a field: the unfinished field is dropped",
     "GPRMC;1;A;480",
     {"record@0 cut [GPRMC] [1] [A]"}},
    {"cut off right after a ';' is a whole record", "GPRMC;1;A;", {"record@0 [GPRMC] [1] [A]"}},
    {"cut off inside the type of the next record",
     "GPRMC;1;A;GPR",
     {"record@0 [GPRMC] [1] [A]", "record@10 cut"}},
    {"cut off after the type of the next record",
     "GPRMC;1;GPRMC",
     {"record@0 [GPRMC] [1]", "record@8 cut"}},
    {"cut off inside a type that follows garbage", "junk;GPRMC", {"garbage@0 5", "record@5 cut"}},
    {"cut off inside a type glued to garbage", "junkGPRMC", {"garbage@0 4", "record@4 cut"}},
    {"run-away field is skipped up to the next record",
     "GPRMC;1;" + kLong + ";GPRMC;2;",
     {"runaway@0 1509", "record@1509 [GPRMC] [2]"}},
    {"run-away record made of many fields",
     [] {
       // 6 + 70 * 2 = 146 bytes, far below the byte limit, so it is the number of fields, 71 with
       // the type, that makes this a run-away.
       std::string s = "GPRMC;";
       for (int i = 0; i < 70; ++i) s += "f;";
       return s + "GPRMC;2;";
     }(),
     {"runaway@0 146", "record@146 [GPRMC] [2]"}},
    {"run-away type field",
     "GPRMC" + kLong + ";GPRMC;2;",
     {"runaway@0 1506", "record@1506 [GPRMC] [2]"}},
    {"run-away record cut off at the end", "GPRMC;" + kLong, {"runaway@0 1506"}},
    {"the largest record that fits",
     "GPRMC;" + std::string(kMaxRecordBytes - 7, 'y') + ";GPRMC;",
     {"record@0 [GPRMC] [" + std::string(kMaxRecordBytes - 7, 'y') + "]", "record@1024 [GPRMC]"}},
    {"a record glued to more garbage than the buffer holds is found",
     kLong + "GPRMC;1;A;",
     {"garbage@0 1500", "record@1500 [GPRMC] [1] [A]"}},
    {"the type straddling the end of a field's room is found",
     std::string(kMaxRecordBytes - 2, 'x') + "GPRMC;1;",
     {"garbage@0 1022", "record@1022 [GPRMC] [1]"}},
    {"a type field that fills a garbage field's room is not a run-away",
     std::string(kMaxRecordBytes - 8, 'x') + "GPRMCyyyyyyyyyyy;1;",
     {"garbage@0 1016", "record@1016 [GPRMCyyyyyyyyyyy] [1]"}},
    {"GPRMC far into a long field cuts the record off there",
     "GPRMC;1;" + kLong + "GPRMC;2;",
     {"record@0 cut [GPRMC] [1]", "record@1508 [GPRMC] [2]"}},
    {"the same at the end of the input", kLong + "GPRMC", {"garbage@0 1500", "record@1500 cut"}},
    {"one byte more is a run-away",
     "GPRMC;" + std::string(kMaxRecordBytes - 6, 'y') + ";GPRMC;",
     {"runaway@0 1025", "record@1025 [GPRMC]"}},
    // The RMC of other talkers, from a monitor told to show them.
    {"records of several talkers glued together",
     "GNRMC;1;A;GPRMC;2;A;GLRMC;3;V;",
     {"record@0 [GNRMC] [1] [A]", "record@10 [GPRMC] [2] [A]", "record@20 [GLRMC] [3] [V]"}},
    {"another talker's type inside a field cuts the record off there",
     "GNRMC;1;AGARMC;2;",
     {"record@0 cut [GNRMC] [1]", "record@9 [GARMC] [2]"}},
    {"a maker's own sentence (Garmin's PGRMC) and lower case start nothing",
     "PGRMC;1;gnRMC;2;GN1MC;3;",
     {"garbage@0 24"}},
    {"cut off inside another talker's type, after its R",
     "GNRMC;1;GNR",
     {"record@0 [GNRMC] [1]", "record@8 cut"}},
    {"before its R it may as well be a field: the record is cut off",
     "GNRMC;1;GN",
     {"record@0 cut [GNRMC] [1]"}},
    {"a maker's P cannot begin a type at the end", "GNRMC;1;PGR", {"record@0 cut [GNRMC] [1]"}},
    {"another talker's type far into a long field",
     kLong + "GBRMC;1;",
     {"garbage@0 1500", "record@1500 [GBRMC] [1]"}},
};

TEST(RecordReader, CutsStreamsIntoRecordsInAnyChunking) {
  for (const StreamCase& c : kStreams) {
    SCOPED_TRACE(c.legend);
    // Size 1 puts a boundary between any two bytes, also inside "GPRMC"; 65536 passes each input
    // in a single Feed. The elements are spelled as std::size_t because a braced list in a
    // range-for needs one common type.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                              std::size_t{100}, std::size_t{1} << 16}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      EXPECT_EQ(Read(c.input, chunk), c.events);
    }
  }
}

// The skipped stretch spans ten Feed calls and must still come out as one event with its full
// length.
TEST(RecordReader, SkipsMegabytesWithoutSeparatorAndCarriesOn) {
  EventLog log;
  RecordReader reader(log);
  reader.Feed("GPRMC;1;", 8);
  const std::string block(1 << 20, 'z');
  for (int i = 0; i < 8; ++i) reader.Feed(block.data(), block.size());
  // The leading ';' ends the endless field, so the type after it can start a record.
  reader.Feed(";GPRMC;2;", 9);
  reader.Finish();
  // 8 bytes of "GPRMC;1;", 8 blocks of 1048576 and the closing ';' make 8388617. The run-away
  // counts from the start of its record, whose finished fields are not reported separately.
  const std::uint64_t runaway = 8 + 8 * block.size() + 1;
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"runaway@0 " + std::to_string(runaway),
                                      "record@" + std::to_string(runaway) + " [GPRMC] [2]"}));
}

// One reader takes two inputs, each closed by Finish. If the open "A" survived the first, the ';'
// that follows would complete it as a field; instead that ';' is garbage at offset 0, which shows
// that the offsets restart as well.
TEST(RecordReader, StartsAfreshForEachInput) {
  EventLog log;
  RecordReader reader(log);
  reader.Feed("GPRMC;1;A", 9);
  reader.Finish();
  reader.Feed(";GPRMC;2;", 9);
  reader.Finish();
  EXPECT_EQ(log.events, (std::vector<std::string>{"record@0 cut [GPRMC] [1]", "garbage@0 1",
                                                  "record@1 [GPRMC] [2]"}));
}

}  // namespace
}  // namespace fileout2gpx

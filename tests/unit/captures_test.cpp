// Real receivers' captures fed through reception, display and log, each file
// as one stream; the counts must be those listed beside the captures in
// SOURCES.md ("What the monitor does with each file").
#include <gtest/gtest.h>

#include <string>

#include "app/core.h"
#include "nmea/framing.h"
#include "rmc/display.h"
#include "support/memory_platform.h"
#include "support/test_support.h"

namespace {

TEST(Captures, EachFileGivesTheListedCounts) {
  NMEAWATCH_REQUIRE_SAMPLES();
  const auto table = testing_support::SampleTable();
  const auto files = testing_support::SampleFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const auto row = table.find(name);
    ASSERT_NE(row, table.end()) << "no row in SOURCES.md";

    platform::MemoryConsole console;
    platform::ScriptedSerialPort port;
    platform::MemoryFileStore files;
    std::int16_t saveFlag = 1;
    app::Core core{console, port, files, saveFlag};
    port.OpenPort("com1:4800,n,8,1,rs,cd0,ds0,cs0");
    port.Receive(testing_support::ReadFile(path));
    core.ReceiveHandler();
    const nmea::Receiver& receiver = core.Reception();
    const std::uint64_t shown = core.Display().shown;
    const rmc::RecordLog& log = core.Log();

    const auto& expected = row->second;
    EXPECT_EQ(receiver.verified, static_cast<std::uint64_t>(expected.verified));
    EXPECT_EQ(receiver.transferErrors, static_cast<std::uint64_t>(expected.transferErrors));
    EXPECT_EQ(shown, static_cast<std::uint64_t>(expected.shown));
    EXPECT_EQ(log.records, static_cast<std::uint64_t>(expected.logged));
    // Every record is a GPRMC record of fields ended by ";".
    if (!files.content.empty()) {
      EXPECT_EQ(files.content.rfind("GPRMC", 0), 0u);
      EXPECT_EQ(files.content.back(), ';');
    }
  }
}

}  // namespace

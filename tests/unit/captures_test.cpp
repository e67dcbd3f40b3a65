// Real receivers' captures fed through reception, display and log, each file
// as one stream; the counts must be those listed beside the captures in
// SOURCES.md ("What the monitor does with each file").
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "nmea/framing.h"
#include "platform/memory_platform.h"
#include "rmc/display.h"
#include "support/test_support.h"

namespace {

struct Expected {
  std::uint64_t verified, transferErrors, shown, logged;
};

// Rows of the table "What the monitor does with each file".
std::map<std::string, Expected> ReadTable(const std::filesystem::path& sources) {
  std::ifstream in(sources);
  std::map<std::string, Expected> table;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line.find("What the monitor does") != std::string::npos;
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    std::stringstream cells(line);
    std::string cell, name;
    std::vector<std::string> values;
    std::getline(cells, cell, '|');
    std::getline(cells, name, '|');
    while (std::getline(cells, cell, '|')) values.push_back(cell);
    const auto tick = name.find('`');
    name = name.substr(tick + 1, name.rfind('`') - tick - 1);
    table[name] = {std::stoull(values.at(0)), std::stoull(values.at(1)), std::stoull(values.at(2)),
                   std::stoull(values.at(3))};
  }
  return table;
}

TEST(Captures, EachFileGivesTheListedCounts) {
  NMEAWATCH_REQUIRE_SAMPLES();
  const auto table = ReadTable(*testing_support::SamplesDir() / "SOURCES.md");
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
    rmc::FieldTable fields;
    rmc::RecordLog log{files, fields};
    std::int16_t saveFlag = 1;
    std::uint64_t shown = 0;
    rmc::Display* display = nullptr;
    nmea::Receiver receiver{console, port, [&] {
                              if (receiver.Framing().buffer.rfind("GPRMC", 0) == 0) ++shown;
                              display->ShowRmc();
                            }};
    rmc::Display show{console, receiver.Framing(), fields, log, saveFlag};
    display = &show;
    port.OpenPort("com1:4800,n,8,1,rs,cd0,ds0,cs0");
    port.Receive(testing_support::ReadFile(path));
    receiver.ReceiveHandler();

    EXPECT_EQ(receiver.verified, row->second.verified);
    EXPECT_EQ(receiver.transferErrors, row->second.transferErrors);
    EXPECT_EQ(shown, row->second.shown);
    EXPECT_EQ(log.records, row->second.logged);
    // Every record is a GPRMC record of fields ended by ";".
    if (!files.content.empty()) {
      EXPECT_EQ(files.content.rfind("GPRMC", 0), 0u);
      EXPECT_EQ(files.content.back(), ';');
    }
  }
}

}  // namespace

// The real program showing and logging GPRMC fixes: hand-made sentences, then
// every real capture replayed through the serial line, each checked against
// the independent model of the screen and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "harness.h"
#include "monitor.h"
#include "support/test_support.h"

namespace {

using e2e::Millis;
using e2e::Monitor;
using e2e::MonitorModel;
using testing_support::Sentence;

const std::string kFix = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

TEST(DisplayTest, ValidFixFillsRowsTenToSeventeenAndTheLog) {
  Monitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  MonitorModel model(m.Serial().SlavePath());

  const std::string fix = Sentence(kFix);
  ASSERT_TRUE(t.WriteSerial(m.Serial(), fix));
  model.Receive(fix);
  ASSERT_TRUE(t.WaitForText(10, 52, "SALVATAGGIO DATI ATTIVO    ")) << t.ScreenDump();
  EXPECT_EQ(e2e::WaitForRows(t, model), "") << t.ScreenDump();
  // The rows, spelled out once; the model agrees with them.
  EXPECT_EQ(t.Text(10, 1, 30), "Data=23/03/94,Ora UTC=12:35:19");
  EXPECT_EQ(t.Text(11, 1, 20), "Stato del GPS=OK    ");
  EXPECT_EQ(t.Text(11, 52, 21), "Record ricevuto=GPRMC");
  EXPECT_EQ(t.Text(12, 1, 23), "Latitudine=4807.038-N  ");
  EXPECT_EQ(t.Text(13, 1, 24), "Longitudine=01131.000-E ");
  EXPECT_EQ(t.Text(14, 1, 15), "Velocità=022.4 ");
  EXPECT_EQ(t.Text(15, 1, 28), "Direzione di movimento=084.4");
  EXPECT_EQ(t.Text(16, 1, 26), "Variazione magnetica=003.1");
  EXPECT_EQ(t.Text(17, 1, 33), "Direzione variazione magnetica=W ");
  const std::string first = "GPRMC;123519;A;4807.038;N;01131.000;E;022.4;084.4;230394;003.1;";
  EXPECT_EQ(m.WaitForLog(first), first);

  // Saving off: the indicator says so with the next fix, nothing is added.
  // F2 after F1 shows that the key has been taken before the next fix.
  t.SendKeys(e2e::kF1);
  model.PressF1();
  t.SendKeys(e2e::kF2);
  model.PressF2();
  ASSERT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 0 ")) << t.ScreenDump();
  const std::string second = Sentence("GPRMC,123521,A,4807.1,N,01131.2,E,2.4,84.4,230394,,") +
                             Sentence("GPRMC,,V,,,,,,,,,");
  ASSERT_TRUE(t.WriteSerial(m.Serial(), second));
  model.Receive(second);
  ASSERT_TRUE(t.WaitForText(11, 15, "ERRORE")) << t.ScreenDump();
  EXPECT_EQ(e2e::WaitForRows(t, model), "") << t.ScreenDump();
  EXPECT_EQ(t.Text(10, 52, 27), "SALVATAGGIO DATI NON ATTIVO");
  EXPECT_EQ(t.Text(10, 1, 30), "Data=NU/LL/,Ora UTC=NU:LL:5:21")
      << "the shorter text leaves a tail";
  EXPECT_EQ(t.Text(12, 1, 23), "Latitudine=4807.1-N-N  ") << "V keeps the last fix's rows";
  EXPECT_EQ(m.WaitForLog(model.Log()), model.Log());
  EXPECT_EQ(model.Logged(), 1);

  // Saving on again: the next fix is logged right after the first record.
  t.SendKeys(e2e::kF1);
  model.PressF1();
  t.SendKeys(e2e::kF2);
  model.PressF2();
  ASSERT_TRUE(t.WaitForText(9, 1, "PROVA PRESSIONE TASTO F2 1 ")) << t.ScreenDump();
  const std::string third = Sentence("GPRMC,123525,A,4807.2,S,01131.3,W,0.0,,240394,1.0,E,A");
  ASSERT_TRUE(t.WriteSerial(m.Serial(), third));
  model.Receive(third);
  ASSERT_TRUE(t.WaitForText(10, 52, "SALVATAGGIO DATI ATTIVO    ")) << t.ScreenDump();
  EXPECT_EQ(e2e::WaitForRows(t, model), "") << t.ScreenDump();
  const std::string both = first + "GPRMC;123525;A;4807.2;S;01131.3;W;0.0;NULL;240394;1.0;E;";
  EXPECT_EQ(m.WaitForLog(both), both);
  EXPECT_EQ(both, model.Log());

  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

// The captures; what each must give is read from the table "What the monitor
// does with each file" beside them.
struct Capture {
  const char* file;
};

const Capture kCaptures[] = {
    {"meinberg-gps164dhs.nmea"},
    {"garmin-48.nmea"},
    {"tomtom-mkii-sirf3.nmea"},
    {"ublox-neo5q-firefly-iia.nmea"},
    {"gpsbabel-4hz-crlf.nmea"},
    {"bandg-zeus2-9-chartplotter.nmea"},
    {"quectel-ec21-auckland.nmea"},
    {"trimble-rtk-gprmc-gnrmc.nmea"},
    {"garmin-gpsmap76s-simulator.nmea"},
    {"ch-4711-glonass.nmea"},
    {"magellan-ac12-binary.nmea"},
    {"gps-320fw-coldboot-garbled.nmea"},
    {"telit-pls83w-crcrlf.nmea"},
    {"telit-he910.nmea"},
    {"haicom-hi305n-sirf2.nmea"},
    {"magellan-ec10-lowercase-checksum.nmea"},
    {"globalsat-et332-sirf3-noisy.nmea"},
    {"gpsbabel-track-2004.nmea"},
    {"garmin-2005-drive-nmeaparser.nmea"},
    {"trimble-r2-gnss.nmea"},
};

void PrintTo(const Capture& c, std::ostream* os) {
  *os << c.file;
}

class CaptureReplayTest : public testing::TestWithParam<Capture> {};

TEST_P(CaptureReplayTest, FinalScreenAndLogMatchTheModel) {
  NMEAWATCH_REQUIRE_SAMPLES();
  const Capture& c = GetParam();
  const auto path = *testing_support::SamplesDir() / c.file;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << c.file << " is not among the captures";
  const auto table = testing_support::SampleTable();
  const auto row = table.find(c.file);
  ASSERT_NE(row, table.end()) << c.file << " has no row in SOURCES.md";
  const testing_support::SampleCounts& expected = row->second;
  const std::string bytes = testing_support::ReadFile(path);
  const auto marker = e2e::AbsentByte(bytes);
  ASSERT_TRUE(marker.has_value()) << "every byte value occurs in " << c.file;

  Monitor m;
  m.StartOnSerial();
  auto& t = m.Terminal();
  t.Settle();
  MonitorModel model(m.Serial().SlavePath());
  model.Receive(bytes);
  // The model gives the counts of the captures' notes.
  EXPECT_EQ(model.Verified(), expected.verified);
  EXPECT_EQ(model.TransferErrors(), expected.transferErrors);
  EXPECT_EQ(model.ShownRmc(), expected.shown);
  EXPECT_EQ(model.Logged(), expected.logged);
  model.Receive(std::string(1, static_cast<char>(*marker)));

  // Fast: as fast as the line takes the bytes, with room for a slow build.
  const Millis timeout = e2e::DefaultTimeout() + Millis(bytes.size() / 20);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.Replay(bytes, *marker, timeout)) << t.ScreenDump();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("seconds", std::to_string(seconds));

  EXPECT_EQ(e2e::WaitForRows(t, model, 9, 22), "") << t.ScreenDump();
  // Each record is written before the next byte is read: the marker's.
  const auto log = m.LogFile();
  if (expected.logged == 0) {
    EXPECT_FALSE(log.has_value()) << "nothing logged, no file";
  } else {
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->size(), model.Log().size());
    EXPECT_TRUE(*log == model.Log()) << "FILEOUT.TXT differs from the records the model derives";
  }
  EXPECT_TRUE(t.Running());
  EXPECT_EQ(e2e::EndWithEscape(t), "");
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureReplayTest, testing::ValuesIn(kCaptures),
                         [](const testing::TestParamInfo<Capture>& info) {
                           std::string name;
                           for (const char* p = info.param.file; *p && *p != '.'; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
                           return name;
                         });

}  // namespace

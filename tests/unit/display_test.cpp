// The GPRMC display: what a sequence of verified sentences leaves on screen
// and in the log.
#include "rmc/display.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/core.h"
#include "nmea/framing.h"
#include "support/memory_platform.h"
#include "support/test_support.h"

namespace {

using testing_support::Sentence;

// The order of the members matters: the core is built from the console, port, file store and flag,
// so these must be declared before it. They are then also destroyed after it.
struct Rig {
  platform::MemoryConsole console;
  platform::ScriptedSerialPort port;
  platform::MemoryFileStore files;
  std::int16_t saveFlag = 1;
  app::Core core{console, port, files, saveFlag};

  Rig() { port.OpenPort("com1:4800,n,8,1,rs,cd0,ds0,cs0"); }
  // Runs the receive handler by hand after queuing the bytes, so the screen and the log are up to
  // date when the call returns.
  void Send(const std::string& body) {
    port.Receive(Sentence(body));
    core.ReceiveHandler();
  }
  // Row text from column `column` on, trailing blanks dropped.
  std::string At(int row, int column = 1) const {
    // Screen columns count from 1 and string positions from 0.
    std::string s = console.Model().Row(row).substr(static_cast<std::size_t>(column - 1));
    // On a blank row find_last_not_of() returns npos, and npos + 1 wraps to 0, so the whole text
    // is erased and the result is empty.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
};

// Text from column 1 and, from column 52, the right-hand text of the row.
std::string Cols(const std::string& left, const std::string& right) {
  // `left` may have at most 51 characters; with more, the unsigned subtraction would wrap to a
  // huge count.
  return left + std::string(51 - left.size(), ' ') + right;
}

const std::string kExample = "GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E";

TEST(ShowRmc, AValidFixFillsRowsTenToSeventeen) {
  Rig rig;
  rig.Send(kExample);
  EXPECT_EQ(rig.At(10), Cols("Data=19/11/94,Ora UTC=22:54:46", "SALVATAGGIO DATI ATTIVO"));
  // Reads columns 52 to 78 untrimmed. The text is padded to 27 characters, the length of
  // "SALVATAGGIO DATI NON ATTIVO", so that it covers the longer text completely.
  EXPECT_EQ(rig.console.Model().Row(10).substr(51, 27), "SALVATAGGIO DATI ATTIVO    ");
  EXPECT_EQ(rig.At(11), Cols("Stato del GPS=OK", "Record ricevuto=GPRMC"));
  EXPECT_EQ(rig.At(12), "Latitudine=4916.45-N");
  EXPECT_EQ(rig.At(13), "Longitudine=12311.12-W");
  EXPECT_EQ(rig.At(14), "Velocit\x85=000.5");
  // 0x85 is the a with a grave accent in code page 437, the encoding of the screen text.
  EXPECT_EQ(rig.At(15), "Direzione di movimento=054.7");
  EXPECT_EQ(rig.At(16), "Variazione magnetica=020.3");
  EXPECT_EQ(rig.At(17), "Direzione variazione magnetica=E");
  // Eleven fields are logged, each followed by a semicolon. The twelfth, the direction E of the
  // magnetic variation, is shown on screen but not logged.
  EXPECT_EQ(rig.files.content, "GPRMC;225446;A;4916.45;N;12311.12;W;000.5;054.7;191194;020.3;");
  EXPECT_EQ(rig.files.openName, "FILEOUT.TXT");
}

// Rows are overwritten without being cleared, which explains the odd expected texts. Writing
// "49.1-N" over "4916.45-N" replaces six of nine characters and leaves "5-N", hence "49.1-N5-N".
// Time and date are cut into pairs of characters, so the placeholder NULL gives "NU", "LL" and an
// empty third part.
TEST(ShowRmc, SequencesOfSentences) {
  struct Case {
    const char* legend;
    std::vector<std::string> bodies;
    std::map<int, std::string> rows;  // row -> expected text from column 1
    int records;
  } cases[] = {
      {"a fraction of a second is dropped",
       {"GPRMC,081836.75,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E"},
       {{10, Cols("Data=13/09/98,Ora UTC=08:18:36", "SALVATAGGIO DATI ATTIVO")},
        {12, "Latitudine=3751.65-S"}},
       1},
      {"empty time and date show the NULL placeholder cut in pieces",
       {"GPRMC,,V,,,,,,,,,"},
       {{10, "Data=NU/LL/,Ora UTC=NU:LL:"},
        {11, Cols("Stato del GPS=ERRORE", "Record ricevuto=GPRMC")},
        {12, ""}},
       0},
      {"status V keeps the earlier position and logs nothing",
       {kExample, "GPRMC,225447,V,1111.11,S,22222.22,E,1.0,2.0,191194,,"},
       {{10, Cols("Data=19/11/94,Ora UTC=22:54:47", "SALVATAGGIO DATI ATTIVO")},
        {11, Cols("Stato del GPS=ERRORE", "Record ricevuto=GPRMC")},
        {12, "Latitudine=4916.45-N"},
        {17, "Direzione variazione magnetica=E"}},
       1},
      {"a shorter value leaves the tail of the longer one",
       {kExample, "GPRMC,225448,A,49.1,N,1.2,W,5,54.7,191194,,"},
       {{12, "Latitudine=49.1-N5-N"},
        {13, "Longitudine=1.2-W.12-W"},
        {14, "Velocit\x85=500.5"},
        {16, "Variazione magnetica=NULL3"},
        {17, "Direzione variazione magnetica=E"}},
       2},
      {"other sentence types are ignored",
       {"GPGGA,225446,4916.45,N,12311.12,W,1,08,0.9,545.4,M,46.9,M,,", "GPRM,1,A", "gprmc,1,A"},
       {{10, ""}, {11, ""}, {12, ""}},
       0},
      {"a longer type starting with GPRMC passes",
       {"GPRMCX,010203,A,1,N,2,E,3,4,050607,8,W"},
       {{11, Cols("Stato del GPS=OK", "Record ricevuto=GPRMCX")}},
       1},
      {"a status other than exactly A is an error",
       {"GPRMC,1,a,2", "GPRMC,1,AA,2", "GPRMC,1,,2"},
       {{11, Cols("Stato del GPS=ERRORE", "Record ricevuto=GPRMC")}},
       0},
      {"a short sentence shows what earlier ones left in the table",
       {kExample, "GPRMC,010203,A,1,N"},
       {{10, Cols("Data=19/11/94,Ora UTC=01:02:03", "SALVATAGGIO DATI ATTIVO")},
        {12, "Latitudine=1-N6.45-N"},
        {13, "Longitudine=12311.12-W"}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    Rig rig;
    for (const auto& b : c.bodies) rig.Send(b);
    // Checks just the rows a case lists; an empty text means that the row is blank from column 1
    // on.
    for (const auto& [row, text] : c.rows) EXPECT_EQ(rig.At(row), text) << "row " << row;
    EXPECT_EQ(rig.core.Log().records, static_cast<std::uint64_t>(c.records));
  }
}

TEST(ShowRmc, SaveIndicatorFollowsTheFlagAtTheNextValidFix) {
  Rig rig;
  EXPECT_EQ(rig.At(10, 52), "");  // blank until the first valid fix
  rig.Send(kExample);
  rig.saveFlag = 0;
  // Status V leaves the indicator alone although the flag is already 0. The next valid fix brings
  // the new text, and that fix is not logged, so the count stays at 1.
  rig.Send("GPRMC,225447,V,,,,,,,191194,,");
  EXPECT_EQ(rig.console.Model().Row(10).substr(51, 27), "SALVATAGGIO DATI ATTIVO    ");
  rig.Send(kExample);
  EXPECT_EQ(rig.console.Model().Row(10).substr(51, 27), "SALVATAGGIO DATI NON ATTIVO");
  EXPECT_EQ(rig.core.Log().records, 1u);
  // The core sees this change without being told, so it must refer to the rig's flag and not to a
  // copy of it.
  rig.saveFlag = 1;
  rig.Send(kExample);
  EXPECT_EQ(rig.console.Model().Row(10).substr(51, 27), "SALVATAGGIO DATI ATTIVO    ");
  EXPECT_EQ(rig.core.Log().records, 2u);
}

// What the display says it showed, for the report after a device failure:
// the date and time, status, latitude and longitude rows as the screen shows
// them, tails of longer earlier values included, and nothing of the texts
// further right on rows 10 and 11.
TEST(ShowRmc, ShownFixIsTheFixAsTheScreenShowsIt) {
  const std::string kBadChecksum = "$GPRMC,1*00\r\n";  // the transfer error at row 11, column 50
  struct Case {
    const char* legend;
    std::vector<std::string> received;  // bodies, or whole lines starting with "$"
    // In the third case "Data=2//,Ora UTC=1::" has 20 characters and overwrites a row of 30, so
    // the last ten, "C=22:54:46", remain. The transfer error on row 11 must not show up in the
    // status text.
    std::vector<std::string> shown;
  } cases[] = {
      {"nothing until a GPRMC sentence", {"GPGGA,1"}, {}},
      {"a first GPRMC without a fix: no position rows",
       {"GPRMC,225446,V,,,,,,,191194,,"},
       {"Data=19/11/94,Ora UTC=22:54:46", "Stato del GPS=ERRORE"}},
      {"a fix, then a transfer error and a sentence without a fix",
       {kExample, kBadChecksum, "GPRMC,1,V,,,,,,,2,,"},
       {"Data=2//,Ora UTC=1::C=22:54:46", "Stato del GPS=ERRORE", "Latitudine=4916.45-N",
        "Longitudine=12311.12-W"}},
      {"a shorter fix leaves the tails of the longer one",
       {kExample, "GPRMC,225448,A,49.1,N,1.2,W,5,54.7,191194,,"},
       {"Data=19/11/94,Ora UTC=22:54:48", "Stato del GPS=OK", "Latitudine=49.1-N5-N",
        "Longitudine=1.2-W.12-W"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    Rig rig;
    for (const auto& r : c.received) {
      // Whole lines go to the port unchanged, because Sentence() would frame them again and the
      // wrong checksum would no longer be what is tested.
      if (r.front() == '$') {
        rig.port.Receive(r);
        rig.core.ReceiveHandler();
      } else {
        rig.Send(r);
      }
    }
    EXPECT_EQ(rig.core.Display().ShownFix(), c.shown);
  }
}

}  // namespace

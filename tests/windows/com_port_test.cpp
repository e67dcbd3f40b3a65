// The COM port: which answers name a port, the line settings it is given,
// its read time-outs, and the messages of a port that cannot be opened.
#include "platform/windows/com_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/options.h"
#include "platform/device_error.h"
#include "platform/open_request.h"

namespace {

using platform::ComPortNumber;

// Most of these tests hand plain values to the port's helper functions and compare what comes
// back. For the line settings, an open text goes through ParseOpenText and then, with a starting
// DCB, through DcbFor, and the resulting fields are checked one by one. The last two tests call
// OpenPort itself and expect it to throw; OpenFailure turns that exception into the message they
// examine.
struct AnswerCase {
  const char* legend;
  const char* answer;
  std::optional<int> port;
};

class PortAnswer : public testing::TestWithParam<AnswerCase> {};

// AnswerCase has no PrintTo, so the legend is streamed to tell which answer failed.
TEST_P(PortAnswer, NamesTheComPort) {
  EXPECT_EQ(ComPortNumber(GetParam().answer), GetParam().port) << GetParam().legend;
}

// The accepted numbers run from 1 to 256, with both ends tested from outside by 0 and 257. The
// whole answer has to fit: "3a" names no port rather than port 3.
INSTANTIATE_TEST_SUITE_P(Answers, PortAnswer,
                         testing::Values(AnswerCase{"a number is the COM port's", "3", 3},
                                         AnswerCase{"two digits", "12", 12},
                                         AnswerCase{"a leading zero keeps the value", "03", 3},
                                         AnswerCase{"com and the number", "com3", 3},
                                         AnswerCase{"COM in capitals", "COM4", 4},
                                         AnswerCase{"blanks around it", "  5 ", 5},
                                         AnswerCase{"the highest port", "256", 256},
                                         AnswerCase{"past the highest port", "257", std::nullopt},
                                         AnswerCase{"0 names no port", "0", std::nullopt},
                                         AnswerCase{"the empty answer", "", std::nullopt},
                                         AnswerCase{"com without a number", "com", std::nullopt},
                                         AnswerCase{"a Linux device name", "USB0", std::nullopt},
                                         AnswerCase{"a path", "/dev/ttyS0", std::nullopt},
                                         AnswerCase{"digits then letters", "3a", std::nullopt},
                                         AnswerCase{"a sign", "-3", std::nullopt}));

// The open text the shell builds for the answer 3.
constexpr const char* kOpenText = "com3:4800,n,8,1,rs,cd0,ds0,cs0";

TEST(ComPortSettings, AreTheLineSettingsWithoutAnyFlowControlAndRtsOff) {
  DCB current{};
  // What a port may have been left with by another program.
  current.BaudRate = 115200;
  // The fields set from here to fAbortOnError all differ from what is expected below, so one that
  // DcbFor passed over would fail its check.
  current.ByteSize = 7;
  current.Parity = EVENPARITY;
  current.StopBits = TWOSTOPBITS;
  current.fOutxCtsFlow = TRUE;
  current.fOutxDsrFlow = TRUE;
  current.fDsrSensitivity = TRUE;
  current.fRtsControl = RTS_CONTROL_HANDSHAKE;
  current.fDtrControl = DTR_CONTROL_HANDSHAKE;
  current.fOutX = TRUE;
  current.fInX = TRUE;
  current.fNull = TRUE;
  current.fErrorChar = TRUE;
  current.fAbortOnError = TRUE;
  // The opposite check: this value has to survive.
  current.XonChar = 0x11;

  const DCB dcb = platform::DcbFor(platform::ParseOpenText(kOpenText), current);
  // It is 0 in the starting DCB, so DcbFor has to fill it in; Windows expects the structure's size
  // there.
  EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
  EXPECT_EQ(dcb.BaudRate, 4800u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  // Windows supports only binary mode, so this has to be set, and the starting DCB has it clear.
  EXPECT_TRUE(dcb.fBinary);
  EXPECT_FALSE(dcb.fParity);
  EXPECT_FALSE(dcb.fOutxCtsFlow);
  EXPECT_FALSE(dcb.fOutxDsrFlow);
  EXPECT_FALSE(dcb.fDsrSensitivity);
  // The field is an unsigned bit-field and the macro a signed constant; the cast keeps the
  // comparison between unsigned values.
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_FALSE(dcb.fOutX);
  EXPECT_FALSE(dcb.fInX);
  // Every byte as it came: NULs kept, none replaced, errors not stopping reads.
  EXPECT_FALSE(dcb.fNull);
  EXPECT_FALSE(dcb.fErrorChar);
  EXPECT_FALSE(dcb.fAbortOnError);
  EXPECT_EQ(dcb.XonChar, 0x11) << "what the settings do not name is left as it was";
}

TEST(ComPortSettings, OtherLineSettingsOfTheOpenText) {
  // The text ends after the stop bits and the DCB starts zeroed, so the RTS and CTS values checked
  // below are the defaults for options left out.
  const DCB dcb = platform::DcbFor(platform::ParseOpenText("com1:9600,e,7,2"), DCB{});
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  // Parity checking goes with the parity: on for "e" here, off for "n" in the test above.
  EXPECT_TRUE(dcb.fParity);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  // Without "rs" RTS stays on; without "cs0" sending waits for CTS.
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  EXPECT_TRUE(dcb.fOutxCtsFlow);
}

// Every rate the command line takes goes into the DCB as it is, 8N1.
TEST(ComPortSettings, EveryStandardSpeedOfTheCommandLine) {
  for (const long baud : app::kStandardSpeeds) {
    // Names the rate in a failure, which the checks of the other fields would not show.
    SCOPED_TRACE(baud);
    const DCB dcb = platform::DcbFor(
        platform::ParseOpenText("com3:" + std::to_string(baud) + ",n,8,1,rs,cd0,ds0,cs0"), DCB{});
    EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(baud));
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  }
}

// A quiet line: one byte, waited for without end (no wake-up while idle).
// A busy one: a block, ended 20 ms after the last byte or 40 ms after the
// start of the read.
TEST(ComPortTimeouts, AQuietLineWaitsForOneByteABusyOneEndsSoon) {
  // With all three at zero Windows applies no read time-out, and a read returns only when it has
  // the full count it asked for. That is why these values suit a read of a single byte.
  const COMMTIMEOUTS quiet = platform::QuietLineTimeouts();
  EXPECT_EQ(quiet.ReadIntervalTimeout, 0u);
  EXPECT_EQ(quiet.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(quiet.ReadTotalTimeoutConstant, 0u);
  const COMMTIMEOUTS busy = platform::BusyLineTimeouts();
  // This interval starts to count only once a byte has arrived. If none comes, the total ends the
  // read: 0 ms times the bytes asked for plus 40, so 40 ms whatever the size of the block.
  EXPECT_EQ(busy.ReadIntervalTimeout, 20u);
  EXPECT_EQ(busy.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(busy.ReadTotalTimeoutConstant, 40u);
}

TEST(ComPortReads, TheErrorsOfAnUnpluggedAdapterMeanThePortIsGone) {
  for (const DWORD err :
       {ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED, ERROR_DEVICE_REMOVED,
        ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED, ERROR_BROKEN_PIPE})
    EXPECT_TRUE(platform::PortGone(err)) << err;
  // The other direction matters as much: errors like these must not be taken for a lost port.
  for (const DWORD err : {ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY, ERROR_TIMEOUT})
    EXPECT_FALSE(platform::PortGone(err)) << err;
}

TEST(ComPortMessages, ListThePortsPresentOrSayHowToFindOne) {
  EXPECT_EQ(platform::PresentPortsText({1, 3, 12}), "COM ports present: COM1, COM3, COM12");
  const std::string none = platform::PresentPortsText({});
  // Only two phrases are looked for, so the rest of the advice can be reworded without breaking
  // the test.
  EXPECT_NE(none.find("no COM port is present"), std::string::npos) << none;
  EXPECT_NE(none.find("Device Manager"), std::string::npos) << none;
}

// Returns the message of the DeviceError that OpenPort throws. An exception of another type is not
// caught here and fails the test through GoogleTest.
std::string OpenFailure(const std::string& openText) {
  // Declared outside the try block so that the handler can still ask whether the port was left
  // open.
  platform::ComPort port;
  try {
    port.OpenPort(openText);
  } catch (const platform::DeviceError& e) {
    EXPECT_FALSE(port.IsOpen());
    return e.what();
  }
  // FAIL() would return without a value, which does not compile in a function returning a string.
  // ADD_FAILURE records the failure and goes on to the empty string.
  ADD_FAILURE() << openText << " opened";
  return {};
}

TEST(ComPortMessages, AMissingPortIsNamedAndThePortsPresentListed) {
  // 199 lies within the accepted range, so the failure has to come from opening the port, not from
  // reading its number. A machine that really has COM199 would fail this test.
  const std::string message = OpenFailure("com199:4800,n,8,1,rs,cd0,ds0,cs0");
  // rfind with position 0 can match only at the start, so this tests for a prefix; the reason that
  // follows the colon depends on the system and is left open.
  EXPECT_EQ(message.rfind("cannot open serial port COM199: ", 0), 0u) << message;
  // Which of the two appears depends on the machine running the test. The line feed in both
  // patterns requires the list to begin on a line of its own.
  const bool listed = message.find("\nCOM ports present: ") != std::string::npos ||
                      message.find("\nno COM port is present") != std::string::npos;
  EXPECT_TRUE(listed) << message;
}

TEST(ComPortMessages, AnAnswerThatIsNoNumberIsRefusedWithTheHelp) {
  // Without a number the name is shown as it was written, "comUSB0", where the test above gets
  // capitals: "COM199".
  const std::string message = OpenFailure("comUSB0:4800,n,8,1,rs,cd0,ds0,cs0");
  EXPECT_EQ(message.rfind("cannot open serial port comUSB0: \"USB0\" names no port; answer the "
                          "number of a COM port",
                          0),
            0u)
      << message;
}

}  // namespace

// The port prompt's line input: echo, editing, the ways out, and a long
// answer scrolling within its row with its end in sight.
#include "platform/line_editor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/screen_model.h"
#include "support/memory_platform.h"

namespace {

using platform::LineEditor;
using platform::ScreenModel;
using Result = LineEditor::Result;

// Feeds key sequences to a line editor that draws on a screen model, then compares the answer it
// holds, the cells of the row and the cursor with expected values. The parameterised test paints a
// row of dots, starts the prompt at a fixed column and passes the keys one at a time; the two
// plain tests cover a prompt that leaves no room and the drawing of the prompt itself. The table
// and the test bodies share the geometry set here, but cursor columns are written as literals, so
// a change of column or prompt must be carried into them by hand.
constexpr int kRow = 15, kColumn = 30;
// Twenty characters counting the closing blank, a length repeated by hand as the 20 in
// kAnswerColumn and in later expectations. The strings here must stay above kEditCases, which
// reads them during its own initialisation; within one file that runs in order of definition.
const std::string kPrompt = "Quale porta com usi ";  // the answer starts in column 50
constexpr int kAnswerColumn = kColumn + 20;
// Column 80 is left out because the cursor rests there once 30 characters fill the cells.
constexpr int kWidth = 79 - kAnswerColumn + 1;  // columns 50 to 79: 30 cells

// A long answer: 77 characters.
const std::string kPath =
    "/dev/serial/by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_7_GNSS_receiver-if00";
const std::string kBackspace = "\x08", kKillLine = "\x15", kEnter = "\r";

// The keys of a text, one byte each.
std::vector<std::string> Typed(const std::string& text) {
  std::vector<std::string> keys;
  for (char c : text) keys.emplace_back(1, c);
  return keys;
}
// The left list is taken by value, so appending leaves the caller's list as it was. Chained,
// Typed("USB0") + Typed(kKillLine) + Typed("1") gives six keys in typing order.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<std::string> Times(int n, const std::string& key) {
  return std::vector<std::string>(n, key);
}

struct EditCase {
  const char* legend;
  std::vector<std::string> keys;
  Result result;
  std::string line;
  // Row 15 from column 50 to column 80. The row was dots before the prompt,
  // so that a cell the answer never used still shows its dot.
  std::string answerCells;
  // Counted from 1. While the answer goes on, and after Escape, the cursor is just behind the
  // shown text; after Enter it is in column 1 of row 16.
  int cursorRow, cursorColumn;
};

// `shown` in the answer's cells, then `blanks` cells the answer used before,
// then the dots it never reached.
std::string Cells(const std::string& shown, int blanks = 0) {
  std::string cells = shown + std::string(blanks, ' ');
  // Pads to the 31 cells of columns 50 to 80. Text and blanks together must not exceed 31, or the
  // unsigned subtraction wraps round to a huge count. Cells("USB0", 1) is USB0, one blank and 26
  // dots.
  return cells + std::string(31 - cells.size(), '.');
}

// Thirty characters fill columns 50 to 79; the 31st makes the row show characters 2 to 31. In
// these full rows column 80 keeps its dot, which shows that no answer cell is drawn there. Sixty
// keys less 31 Backspaces leave 29 characters: the start is in view again, column 79 is blanked
// and holds the cursor. The literal after Escape is split because the hex escape would otherwise
// swallow the digit 3.
const EditCase kEditCases[] = {
    {"echo", Typed("USB0"), Result::kGoingOn, "USB0", Cells("USB0"), kRow, 54},
    {"Backspace blanks the last cell", Typed("USB09") + Typed(kBackspace), Result::kGoingOn, "USB0",
     Cells("USB0", 1), kRow, 54},
    {"Backspace on nothing", Typed(kBackspace), Result::kGoingOn, "", Cells(""), kRow, 50},
    {"Ctrl-U removes all", Typed("USB0") + Typed(kKillLine) + Typed("1"), Result::kGoingOn, "1",
     Cells("1", 3), kRow, 51},
    {"extended keys, control keys and no key do nothing",
     Typed("1") +
         std::vector<std::string>{std::string(platform::kKeyF1), platform::ExtendedKey(72), "",
                                  "\x01", "\t"} +
         Typed("2"),
     Result::kGoingOn, "12", Cells("12"), kRow, 52},
    {"a code page 437 byte", Typed("\x85\xf8"), Result::kGoingOn, "\x85\xf8", Cells("\x85\xf8"),
     kRow, 52},
    {"Enter finishes on the next row", Typed("2\r"), Result::kDone, "2", Cells("2"), kRow + 1, 1},
    {"line feed finishes", Typed("2\n"), Result::kDone, "2", Cells("2"), kRow + 1, 1},
    {"an empty answer", Typed(kEnter), Result::kDone, "", Cells(""), kRow + 1, 1},
    {"Escape abandons", Typed("2\x1b"), Result::kAbandoned, "2", Cells("2"), kRow, 51},
    {"keys after Enter change nothing", Typed("2\r3") + Typed(kBackspace), Result::kDone, "2",
     Cells("2"), kRow + 1, 1},
    {"keys after Escape change nothing",
     Typed("2\x1b"
           "3\r"),
     Result::kAbandoned, "2", Cells("2"), kRow, 51},
    {"an answer that just fits", Typed(kPath.substr(0, kWidth)), Result::kGoingOn,
     kPath.substr(0, kWidth), Cells(kPath.substr(0, kWidth)), kRow, 80},
    {"one more scrolls it by one", Typed(kPath.substr(0, kWidth + 1)), Result::kGoingOn,
     kPath.substr(0, kWidth + 1), Cells(kPath.substr(1, kWidth)), kRow, 80},
    {"a long answer shows its tail", Typed(kPath), Result::kGoingOn, kPath,
     Cells(kPath.substr(kPath.size() - kWidth)), kRow, 80},
    {"Backspace scrolls back", Typed(kPath) + Times(5, kBackspace), Result::kGoingOn,
     kPath.substr(0, kPath.size() - 5), Cells(kPath.substr(kPath.size() - 5 - kWidth, kWidth)),
     kRow, 80},
    {"Backspace back to where it fits", Typed(kPath.substr(0, 60)) + Times(31, kBackspace),
     Result::kGoingOn, kPath.substr(0, 29), Cells(kPath.substr(0, 29), 1), kRow, 79},
    {"Ctrl-U after scrolling", Typed(kPath) + Typed(kKillLine), Result::kGoingOn, "",
     Cells("", kWidth), kRow, 50},
    {"a long answer then Enter keeps its tail", Typed(kPath) + Typed(kEnter), Result::kDone, kPath,
     Cells(kPath.substr(kPath.size() - kWidth)), kRow + 1, 1},
};

class LineEditorTest : public testing::TestWithParam<EditCase> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EditCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.legend;
}

std::string Legend(const testing::TestParamInfo<EditCase>& info) {
  std::string name;
  // Test names may hold only letters, digits and underscores, and must differ within the suite.
  // Two legends that differ only in punctuation would therefore collide. The cast matters because
  // isalnum is undefined for a negative char.
  for (const char* p = info.param.legend; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

TEST_P(LineEditorTest, ShowsTheAnswerAndKeepsTheCursorBehindIt) {
  const EditCase& c = GetParam();
  ScreenModel model;
  model.MoveCursor(kRow, 1);
  // Dots tell a cell the editor never touched from one it blanked; on an empty row the two would
  // look alike.
  model.Write(std::string(80, '.'), false);
  model.MoveCursor(kRow, kColumn);
  LineEditor editor(model, kPrompt);
  Result result = Result::kGoingOn;
  // Only the result of the last key is kept for the comparison below, so the cases with keys after
  // Enter or Escape check that a finished editor goes on giving the same result.
  for (const std::string& key : c.keys) {
    result = editor.Key(key);
    // The end of what is typed is always in sight: the cursor is on the row.
    if (result == Result::kGoingOn) {
      ASSERT_LE(model.CursorColumn(), 80);
    }
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(editor.Line(), c.line);
  // 29 dots, 20 characters of prompt and 31 answer cells make up the 80 columns, so this also
  // catches a write to the left of the prompt.
  EXPECT_EQ(model.Row(kRow), std::string(kColumn - 1, '.') + kPrompt + c.answerCells);
  EXPECT_EQ(model.CursorRow(), c.cursorRow);
  EXPECT_EQ(model.CursorColumn(), c.cursorColumn);
  EXPECT_EQ(model.Row(kRow + 1), std::string(80, ' '));
}

INSTANTIATE_TEST_SUITE_P(Keys, LineEditorTest, testing::ValuesIn(kEditCases), Legend);

TEST(LineEditor, APromptThatFillsTheRowTakesTheAnswerWithoutShowingIt) {
  // From column 60 the prompt ends in column 79 and the cursor is in column
  // 80; from column 70 the prompt itself runs off the row.
  for (const int column : {60, 70}) {
    SCOPED_TRACE("prompt from column " + std::to_string(column));
    ScreenModel model;
    model.MoveCursor(kRow, column);
    LineEditor editor(model, kPrompt);
    // Taken after the prompt is drawn, to prove further down that typing changes no cell.
    const std::string row = model.Row(kRow);
    // Cutting at 80 covers both starts: from column 60 the text is exactly 80 long, from column 70
    // only the first 11 characters of the prompt remain.
    EXPECT_EQ(row, (std::string(column - 1, ' ') + kPrompt + " ").substr(0, 80));
    for (const std::string& key : Typed("USB0")) EXPECT_EQ(editor.Key(key), Result::kGoingOn);
    EXPECT_EQ(model.Row(kRow), row) << "the answer has no room";
    // The model counts on past the right edge: 80 for the first start, 90 for the second, unmoved
    // by the four keys.
    EXPECT_EQ(model.CursorColumn(), column + 20);
    EXPECT_EQ(editor.Key(kEnter), Result::kDone);
    EXPECT_EQ(editor.Line(), "USB0");
    EXPECT_EQ(model.CursorRow(), kRow + 1);
    EXPECT_EQ(model.CursorColumn(), 1);
  }
}

TEST(LineEditor, ThePromptIsWrittenAtTheCursorWithoutEndOfLine) {
  ScreenModel model;
  model.MoveCursor(kRow, kColumn);
  LineEditor editor(model, kPrompt);
  EXPECT_EQ(model.Row(kRow),
            std::string(kColumn - 1, ' ') + kPrompt + std::string(80 - kColumn + 1 - 20, ' '));
  EXPECT_EQ(model.CursorRow(), kRow);
  // The prompt's closing blank looks like the empty cells after it, so only the cursor in column
  // 50 shows that it was written.
  EXPECT_EQ(model.CursorColumn(), kAnswerColumn);
  EXPECT_EQ(editor.Line(), "");
}

// The line input as the devices run it (Console::EditLine): extended keys go
// to the console's hook, which may write anywhere, and the cursor is back
// behind the answer for the next key; the answer is what was typed.
TEST(LineInput, ExtendedKeysGoToTheHookAndTheCursorComesBack) {
  struct Case {
    const char* legend;
    std::vector<std::string> keys;
    std::string answer;
    std::vector<int> cursorColumns;  // on the prompt's row, as each hook call found it
  } cases[] = {
      {"F1 before typing",
       std::vector<std::string>{std::string(platform::kKeyF1)} + Typed("ab\r"),
       "ab",
       {kAnswerColumn}},
      {"F1, F2 and F3 between characters",
       Typed("a") +
           std::vector<std::string>{std::string(platform::kKeyF1), std::string(platform::kKeyF2),
                                    platform::ExtendedKey(61)} +
           Typed("b\r"),
       "ab",
       {kAnswerColumn + 1, kAnswerColumn + 1, kAnswerColumn + 1}},
      {"control keys and Escape's company are no extended keys",
       Typed("a\tb") + std::vector<std::string>{std::string(1, '\0')} + Typed("\r"),
       "ab",
       {}},
      {"a long answer that scrolls",
       Typed(kPath) + std::vector<std::string>{std::string(platform::kKeyF2)} + Typed("\r"),
       kPath,
       {80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    platform::MemoryConsole console;
    std::vector<int> columns;
    std::vector<std::string> seen;
    console.WhenOtherKey([&](std::string_view key) {
      EXPECT_EQ(console.Model().CursorRow(), kRow);
      columns.push_back(console.Model().CursorColumn());
      seen.emplace_back(key);
      console.MoveCursor(9, 1);
      console.WriteText("hook " + std::to_string(seen.size()), true);
    });
    console.AddKeys(c.keys);
    console.MoveCursor(kRow, kColumn);
    const std::optional<std::string> answer = console.ReadLine(kPrompt);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(columns, c.cursorColumns);
    for (const std::string& key : seen) EXPECT_TRUE(platform::IsExtendedKey(key));
    EXPECT_EQ(console.Model().Row(9).substr(0, 6),
              seen.empty() ? std::string(6, ' ') : "hook " + std::to_string(seen.size()));
    // Enter ends the line at the start of the next row, whatever the hook wrote.
    EXPECT_EQ(console.Model().CursorRow(), kRow + 1);
    EXPECT_EQ(console.Model().CursorColumn(), 1);
  }
}

}  // namespace

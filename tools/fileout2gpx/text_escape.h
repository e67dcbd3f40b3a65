// Putting bytes from the log into XML, JSON, CSV and messages. The log holds
// whatever the receiver sent, so any byte may turn up in a field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fileout2gpx {

// Length of the character at text[at] when it is written out as it is: a
// well-formed UTF-8 sequence of a character that is no control (C0, DEL or
// C1) and no noncharacter U+FFFE or U+FFFF. 0 when U+FFFD is written instead:
// one for such a character, one for each byte that is no UTF-8. The three formats share this rule,
// so a logged field reads the same in each, and nothing from the serial line reaches a terminal or
// an editor as a control.
std::size_t PlainCharacterLength(std::string_view text, std::size_t at);

// Appends text as XML character data or attribute value: markup characters as
// entities, other bytes by the rule of PlainCharacterLength.
void AppendXmlEscaped(std::string& out, std::string_view text);
// Appends text as a JSON string with its quotes: quote and backslash escaped,
// other bytes by the rule of PlainCharacterLength.
void AppendJsonString(std::string& out, std::string_view text);
// Appends text as one CSV field (RFC 4180): bytes by the rule of
// PlainCharacterLength, quoted when it holds a comma or a quote.
void AppendCsvField(std::string& out, std::string_view text);
// Like AppendCsvField, for a cell that holds logged text: one that begins
// with "=", "+", "-", "@", tab or carriage return gets a leading "'", so that
// a spreadsheet shows it as text instead of evaluating it as a formula.
void AppendCsvTextCell(std::string& out, std::string_view text);
// Text for a message on a terminal: quoted, printable ASCII as it is, other
// bytes as \xHH, at most 32 bytes shown.
std::string QuoteForMessage(std::string_view text);
// A file name or an argument for a message on a terminal, in full and
// unquoted: printable ASCII and well-formed UTF-8 of printable characters as
// they are, a backslash as \\, any other byte (controls, C1 controls, bidi
// overrides, broken UTF-8) as \xHH, so that no name can drive the terminal.
std::string EscapeForMessage(std::string_view text);

}  // namespace fileout2gpx

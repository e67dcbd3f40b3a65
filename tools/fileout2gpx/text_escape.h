// Putting bytes from the log into XML, JSON, CSV and messages. The log holds
// whatever the receiver sent, so any byte may turn up in a field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fileout2gpx {

// Length of the well-formed UTF-8 sequence at text[at], or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// Appends text as XML character data or attribute value: markup characters as
// entities, bytes XML 1.0 cannot hold (controls, broken UTF-8) as U+FFFD.
void AppendXmlEscaped(std::string& out, std::string_view text);
// Appends text as a JSON string with its quotes: controls and DEL as \u00XX,
// well-formed UTF-8 as it is, any other byte as the Latin-1 character \u00XX.
void AppendJsonString(std::string& out, std::string_view text);
// Appends text as one CSV field (RFC 4180): control bytes and broken UTF-8 as
// U+FFFD, quoted when it holds a comma or a quote.
void AppendCsvField(std::string& out, std::string_view text);
// Text for a message on a terminal: quoted, printable ASCII as it is, other
// bytes as \xHH, at most 32 bytes shown.
std::string QuoteForMessage(std::string_view text);

}  // namespace fileout2gpx

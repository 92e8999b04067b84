// Text from a file as a message quotes it. A reader that names what it refuses (a field, a note's
// value, a unit, a member's name) quotes that text through QuotedText, so a message stays a line
// whatever the file holds: a 5 MB value costs no more to tell than a short one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex {

// The most bytes of a file's text a message quotes.
inline constexpr std::size_t QuotedBytes = 48;

// The text as a message shows it: printable ASCII and well-formed UTF-8 characters as they are,
// every other byte (a control character, a byte of no character) as '?'. A text longer than
// QuotedBytes is cut at the last character that ends within them and followed by "…" and its
// whole length: "0,1,2,3,…" then " (5000000 bytes)".
std::string QuotedText(std::string_view text);

} // namespace quorvex

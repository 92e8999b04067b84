#include "formats/QuotedText.h"

namespace quorvex {
namespace {

// The length of the well-formed UTF-8 character at the start of text (1 for printable ASCII), 0
// where none starts there.
std::size_t CharacterLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead >= 0x20 && lead < 0x7F) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong form
        if (lead == 0xED) high = 0x9F; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    // The C1 control characters are no more printable than the C0 ones.
    if (lead == 0xC2 && byte(1) < 0xA0) return 0;
    return length;
}

} // namespace

std::string QuotedText(std::string_view text) {
    std::string shown;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = CharacterLength(text.substr(at));
        const std::size_t taken = length == 0 ? 1 : length;
        if (at + taken > QuotedBytes) break;
        if (length == 0)
            shown += '?';
        else
            shown.append(text, at, length);
        at += taken;
    }
    if (at < text.size()) shown += "\xE2\x80\xA6 (" + std::to_string(text.size()) + " bytes)";
    return shown;
}

} // namespace quorvex

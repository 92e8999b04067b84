#include "output/ResultsTable.h"

#include "curve/NumberFormat.h"

#include <cmath>
#include <cstdint>

namespace quorvex::output {

namespace {

// The length of the valid UTF-8 sequence at the start of s, or 0 when it is not one (overlong
// forms, surrogates and code points above U+10FFFF are invalid).
std::size_t Utf8Length(std::string_view s) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

constexpr char HexDigits[] = "0123456789ABCDEF";

} // namespace

namespace detail {

void AppendValue(std::string& out, const std::string& text) {
    out += FormatField(text);
}

void AppendValue(std::string& out, const std::optional<long long>& value) {
    if (value) out += std::to_string(*value);
}

void AppendValue(std::string& out, const std::optional<double>& value) {
    if (value) out += FormatNumber(*value);
}

} // namespace detail

std::string FormatNumber(double value) {
    if (!std::isfinite(value)) return {};
    return FormatShortest(value);
}

std::string EscapeBytes(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        const std::size_t len = Utf8Length(text);
        if (len == 0) {
            // A byte that is not UTF-8 is written as \xHH, so the name it belongs to can be
            // recovered byte for byte.
            const auto byte = static_cast<unsigned char>(text[0]);
            valid += "\\x";
            valid += HexDigits[byte >> 4];
            valid += HexDigits[byte & 0x0F];
            text.remove_prefix(1);
            continue;
        }
        if (text[0] == '\\') valid += '\\'; // a backslash of the text itself is doubled
        valid.append(text.substr(0, len));
        text.remove_prefix(len);
    }
    return valid;
}

std::string UnescapeBytes(std::string_view text) {
    const auto hex = [](char c) -> int {
        const auto at = std::string_view(HexDigits).find(c);
        return at == std::string_view::npos ? -1 : static_cast<int>(at);
    };
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                   hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            bytes += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::string FormatField(std::string_view text) {
    std::string valid = EscapeBytes(text);
    const bool quote = valid.find_first_of(",\"\r\n") != std::string::npos;
    if (!quote) return valid;
    std::string quoted = "\"";
    for (char c : valid) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string FormatResultsRow(const ResultsRow& row) {
    std::string out;
    for (std::size_t i = 0; i < ResultsColumnCount; ++i) {
        if (i > 0) out += ',';
        ResultsColumns[i].Append(out, row);
    }
    out += '\n';
    return out;
}

std::string FormatResultsTable(std::span<const ResultsRow> rows) {
    std::string out(ResultsTableHeader);
    out += '\n';
    for (const ResultsRow& row : rows) out += FormatResultsRow(row);
    return out;
}

WriteStatus WriteResultsTable(const std::string& path, std::span<const ResultsRow> rows) {
    return WriteFileAtomically(path, FormatResultsTable(rows));
}

} // namespace quorvex::output

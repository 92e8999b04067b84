#include "output/ResultsTable.h"

#include <charconv>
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

void AppendNumber(std::string& out, const std::optional<double>& v) {
    if (v) out += FormatNumber(*v);
}

void AppendInteger(std::string& out, const std::optional<long long>& v) {
    if (v) out += std::to_string(*v);
}

// The calibration columns after calibrated F ad.
void AppendCalibration(std::string& out, const ResultsRow& row) {
    out += ',';
    out += FormatField(row.SpringSource);
    out += ',';
    AppendNumber(out, row.SensitivityMetresPerVolt);
    out += ',';
    out += FormatField(row.SensitivitySource);
}

// The indentation fit's fields, each after a comma.
void AppendIndentation(std::string& out, const IndentationFields& f) {
    out += ',';
    out += FormatField(f.Model);
    out += ',';
    out += FormatField(f.ContactMethod);
    out += ',';
    AppendInteger(out, f.ContactIndex);
    for (const std::optional<double>* v :
         {&f.ContactPoint, &f.E, &f.Baseline, &f.Indentation, &f.Objective}) {
        out += ',';
        AppendNumber(out, *v);
    }
    out += ',';
    out += FormatField(f.Status);
    for (const std::optional<double>* v : {&f.ELow, &f.EHigh, &f.ContactLow, &f.ContactHigh}) {
        out += ',';
        AppendNumber(out, *v);
    }
}

} // namespace

std::string FormatNumber(double value) {
    if (!std::isfinite(value)) return {};
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return {};
    return std::string(buffer, end);
}

std::string FormatField(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    bool quote = false;
    while (!text.empty()) {
        const std::size_t len = Utf8Length(text);
        if (len == 0) {
            // A byte that is not UTF-8 is written as \xHH, so the name it belongs to can be
            // recovered byte for byte.
            static constexpr char Hex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(text[0]);
            valid += "\\x";
            valid += Hex[byte >> 4];
            valid += Hex[byte & 0x0F];
            text.remove_prefix(1);
            continue;
        }
        const char c = text[0];
        if (c == '\\') valid += '\\'; // a backslash of the text itself is doubled
        if (c == ',' || c == '"' || c == '\n' || c == '\r') quote = true;
        if (c == '"') valid += '"';
        valid.append(text.substr(0, len));
        text.remove_prefix(len);
    }
    return quote ? '"' + valid + '"' : valid;
}

std::string FormatResultsRow(const ResultsRow& row) {
    std::string out = FormatField(row.File);
    out += ',';
    AppendInteger(out, row.Curve);
    out += ',';
    out += FormatField(row.Method);
    out += ',';
    out += FormatField(row.Status);
    out += ',';
    out += FormatField(row.Flags);
    for (const std::optional<double>* v : {&row.ForceAdhesion, &row.StepWidth, &row.Sensitivity,
                                           &row.SpringConstant, &row.ForceIndent}) {
        out += ',';
        AppendNumber(out, *v);
    }
    out += ',';
    AppendInteger(out, row.Points);
    for (const std::optional<double>* v :
         {&row.ContactSlope, &row.FreeSlope, &row.BreakLow, &row.BreakHigh, &row.LevelLow,
          &row.LevelHigh, &row.Objective, &row.BaselineNoise}) {
        out += ',';
        AppendNumber(out, *v);
    }
    out += ',';
    AppendInteger(out, row.GridX);
    out += ',';
    AppendInteger(out, row.GridY);
    out += ',';
    AppendNumber(out, row.CalibratedForce);
    AppendCalibration(out, row);
    AppendIndentation(out, row.Indentation);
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

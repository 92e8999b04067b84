// NT-MDT text exports. The export sometimes pads the start of a deflection column with a
// constant value; the padding is dropped up to its last row (the row before the first change),
// per column. The approach rows are stored from the far end, so the approach segment is their
// reverse; the retract segment keeps the file's order. Heights are nm, the signal nA.
#include "formats/NtMdt.h"
#include "curve/MetadataKeys.h"
#include "formats/SingleCurveFile.h"
#include "formats/StoredValues.h"
#include "numeric/Units.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace quorvex {

namespace {

constexpr std::string_view Key = "ntmdt-txt";
constexpr std::string_view Space = " \t\r\n\v\f";

// Splits a line into at most limit + 1 whitespace-separated fields.
std::size_t SplitFields(std::string_view line, std::string_view* fields, std::size_t limit) {
    std::size_t count = 0, i = 0;
    while (i < line.size()) {
        while (i < line.size() && Space.find(line[i]) != std::string_view::npos) ++i;
        std::size_t start = i;
        while (i < line.size() && Space.find(line[i]) == std::string_view::npos) ++i;
        if (i > start) {
            if (count < limit) fields[count] = line.substr(start, i - start);
            ++count;
            if (count > limit) break;
        }
    }
    return count;
}

// A number with a decimal comma or point.
bool ParseField(std::string_view field, double& value) {
    char buffer[64];
    if (field.empty() || field.size() >= sizeof buffer) return false;
    std::size_t n = 0;
    for (char c : field) buffer[n++] = c == ',' ? '.' : c;
    const char* begin = buffer;
    if (*begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, buffer + n, value);
    return ec == std::errc() && ptr == buffer + n && begin != buffer + n;
}

// Whether a line is three numbers.
bool IsDataLine(std::string_view line) {
    std::string_view f[3];
    if (SplitFields(line, f, 3) != 3) return false;
    double v;
    return ParseField(f[0], v) && ParseField(f[1], v) && ParseField(f[2], v);
}

// The first row whose value in column differs from the first row's, less one: the start of the
// data after the padding. Returns rows.size() when the column is constant.
std::size_t PaddingEnd(const std::vector<double>& column) {
    for (std::size_t i = 1; i < column.size(); ++i)
        if (column[i] != column[0]) return i - 1;
    return column.size();
}

constexpr std::string_view Pattern = "*.txt";

// Content: the first lines (up to ten) are all rows of three numbers; name: *.txt. Content
// that is not such rows scores 0 whatever the name: a legacy text curve is a .txt too.
int Detect(std::string_view head, const std::string& path) {
    int score = 0;
    const bool whole = head.size() < DetectHeadBytes;
    std::size_t pos = 0, lines = 0;
    bool all = true;
    while (pos < head.size() && lines < 10) {
        std::size_t end = head.find('\n', pos);
        if (end == std::string_view::npos && !whole) break; // cut off by the head's end
        std::size_t next = end == std::string_view::npos ? head.size() : end + 1;
        std::string_view line = head.substr(pos, next - pos);
        pos = next;
        if (line.find_first_not_of(Space) == std::string_view::npos) continue;
        if (!IsDataLine(line)) {
            all = false;
            break;
        }
        ++lines;
    }
    if (!all || lines == 0) return 0;
    score += 2;
    if (NameMatches(path, Pattern)) score += 1;
    return score;
}

std::unique_ptr<CurveSource> Open(const std::string& path, std::string&) {
    return OpenSingleCurveFile(path, Key, NtMdtMaxBytes, "a curve export", ParseNtMdtText);
}

} // namespace

bool ParseNtMdtText(std::string_view text, SourceCurve& out, std::string& reason) {
    std::vector<double> height, approach, retract;
    std::size_t pos = 0, lineNumber = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, next - pos);
        pos = next;
        ++lineNumber;
        std::string_view f[3];
        const std::size_t count = SplitFields(line, f, 3);
        if (count == 0) continue;
        if (count != 3) {
            reason = "line " + std::to_string(lineNumber) +
                     (count > 3 ? std::string(": more than three values")
                                : ": " + std::to_string(count) + " value(s)") +
                     " where a row holds three";
            return false;
        }
        double v[3];
        for (int c = 0; c < 3; ++c) {
            if (!ParseField(f[c], v[c])) {
                reason = "line " + std::to_string(lineNumber) + ", column " +
                         std::to_string(c + 1) + ": not a number";
                return false;
            }
            if (!std::isfinite(v[c])) {
                reason = "line " + std::to_string(lineNumber) + ", column " +
                         std::to_string(c + 1) + ": not a finite number";
                return false;
            }
        }
        height.push_back(v[0]);
        approach.push_back(v[1]);
        retract.push_back(v[2]);
    }
    if (height.empty()) {
        reason = "holds no rows of numbers";
        return false;
    }
    const std::size_t a0 = PaddingEnd(approach), r0 = PaddingEnd(retract);
    if (a0 == approach.size() || r0 == retract.size()) {
        reason = std::string("the ") + (a0 == approach.size() ? "approach" : "retraction") +
                 " deflection is constant: no curve";
        return false;
    }
    const std::size_t na = height.size() - a0, nr = height.size() - r0;
    out.Deflection.resize(na + nr);
    out.HeightMeasured.resize(na + nr);
    out.Segment.assign(na + nr, 0);
    for (std::size_t i = 0; i < na; ++i) {
        const std::size_t row = height.size() - 1 - i;
        out.HeightMeasured[i] = height[row] * units::MetresPerNanometre;
        out.Deflection[i] = approach[row];
    }
    for (std::size_t i = 0; i < nr; ++i) {
        out.HeightMeasured[na + i] = height[r0 + i] * units::MetresPerNanometre;
        out.Deflection[na + i] = retract[r0 + i];
        out.Segment[na + i] = 1;
    }
    // The signal in nA: the sensitivity the user gives converts amperes into metres.
    out.Unit = DeflectionUnit::Volt;
    out.DeflectionScale = units::AmperesPerNanoampere;
    out.SignalUnit = "nA";
    metakey::Put(out.Meta.Other, metakey::Enum, std::int64_t{0});
    metakey::Put(out.Meta.Other, metakey::ImagingMode, std::string("force-distance"));
    return StoredValuesFinite(out, reason);
}

FormatEntry NtMdtTextFormat() {
    return {Key, "NT-MDT text export", {Pattern}, Detect, Open};
}

} // namespace quorvex

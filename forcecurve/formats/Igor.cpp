// The version 5 binary wave layout: a 64-byte file header (version, checksum, and the sizes of
// the parts that follow), a 320-byte wave header, the data (wfmSize - 320 bytes, the first
// dimension fastest), then the formula, the note, the data units, the four dimension units and
// the four dimensions' labels (32 bytes each: the dimension's own, then one per element). The
// 16-bit words of both headers sum to zero. Either byte order; the version word tells which.
#include "formats/Igor.h"
#include "curve/MetadataKeys.h"
#include "curve/NumberFormat.h"
#include "curve/PhysicalUnits.h"
#include "formats/SingleCurveFile.h"

#include "formats/ClockTime.h"
#include "formats/QuotedText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace quorvex {

namespace {

constexpr std::string_view Key = "igor-ibw";
constexpr std::size_t BinHeaderSize = 64, WaveHeaderSize = 320, LabelSize = 32;

class Bytes {
  public:
    Bytes(std::string_view data, bool big) : Data(data), Big(big) {}
    std::uint64_t Unsigned(std::size_t at, std::size_t size) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(Data[at + (Big ? i : size - 1 - i)]);
            v = (v << 8) | byte;
        }
        return v;
    }
    std::int32_t I32(std::size_t at) const {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(Unsigned(at, 4)));
    }
    std::int16_t I16(std::size_t at) const {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(Unsigned(at, 2)));
    }

  private:
    std::string_view Data;
    bool Big;
};

// The version word in either byte order: 5 little or big endian.
std::optional<bool> BigEndianV5(std::string_view b) {
    if (b.size() < 2) return std::nullopt;
    if (b[0] == 5 && b[1] == 0) return false;
    if (b[0] == 0 && b[1] == 5) return true;
    return std::nullopt;
}

bool ChecksumOk(std::string_view b, bool big) {
    Bytes r(b, big);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < BinHeaderSize + WaveHeaderSize; i += 2)
        sum = static_cast<std::uint16_t>(sum + r.Unsigned(i, 2));
    return sum == 0;
}

std::string_view Trim(std::string_view s) {
    const char* space = " \t\r\n\v\f";
    std::size_t b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

std::optional<double> Number(const std::map<std::string, std::string, std::less<>>& notes,
                             std::string_view key) {
    auto it = notes.find(key);
    if (it == notes.end()) return std::nullopt;
    std::string_view s = Trim(it->second);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// A comma-separated list of the note ("0,1008,2015", "NaN,1,-1,"): its items, trimmed, without
// the empty item a trailing comma leaves.
std::vector<std::string_view> ListItems(std::string_view list) {
    std::vector<std::string_view> items;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos) comma = list.size();
        items.push_back(Trim(list.substr(pos, comma - pos)));
        pos = comma + 1;
    }
    if (items.size() > 1 && items.back().empty()) items.pop_back();
    return items;
}

// The segments the note's Indexes and Direction give: Indexes holds the first row (0), then the
// last row of each segment, inclusive (the last is the wave's last row); Direction the first
// item's (none, NaN), then each segment's: 1 the extension (towards the surface), -1 the
// retraction, 0 a dwell. The first extension is the approach (0), the first retraction the
// retract (1); every other segment is numbered from 2 on in the wave's order. Without
// both keys segments stays empty: the whole wave is one approach.
bool SegmentsFromNote(const std::map<std::string, std::string, std::less<>>& notes,
                      std::size_t rows, std::vector<std::uint8_t>& segments, std::string& reason) {
    const auto indexes = notes.find("Indexes"), directions = notes.find("Direction");
    if (indexes == notes.end() || directions == notes.end()) return true;
    const std::vector<std::string_view> ends = ListItems(indexes->second),
                                        ways = ListItems(directions->second);
    // The lists as a refusal quotes them: their start and length only, so a note of any size is
    // told in a line.
    const auto quoted = [&] {
        return "the note's Indexes (" + QuotedText(indexes->second) + ") and Direction (" +
               QuotedText(directions->second) + ")";
    };
    if (ends.size() < 2 || ends.size() != ways.size()) {
        reason = quoted() + " do not name the same segments";
        return false;
    }
    std::vector<std::size_t> last;
    for (std::string_view item : ends) {
        std::size_t v = 0;
        auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
        if (item.empty() || ec != std::errc() || ptr != item.data() + item.size() ||
            (!last.empty() && v <= last.back()) || (last.empty() && v != 0)) {
            reason = quoted() + ": the indexes are not rows rising from 0";
            return false;
        }
        last.push_back(v);
    }
    if (last.back() != rows - 1) {
        reason = quoted() + ": the last index is not the wave's last row (" +
                 std::to_string(rows - 1) + ")";
        return false;
    }
    segments.assign(rows, 0);
    bool approach = false, retract = false;
    std::uint8_t further = 2;
    for (std::size_t k = 1; k < last.size(); ++k) {
        const std::string_view way = ways[k];
        std::uint8_t number;
        if (way == "1" && !approach) {
            number = 0, approach = true;
        } else if (way == "-1" && !retract) {
            number = 1, retract = true;
        } else if (way == "1" || way == "-1" || way == "0") {
            number = further;
            if (further < 255) ++further;
        } else {
            reason = quoted() + ": segment " + std::to_string(k) + "'s direction \"" +
                     QuotedText(way) + "\" is none of 1, -1 and 0";
            return false;
        }
        for (std::size_t i = k == 1 ? 0 : last[k - 1] + 1; i <= last[k]; ++i) segments[i] = number;
    }
    return true;
}

constexpr std::array<std::string_view, 1> Patterns = {"*.ibw"};

int Detect(std::string_view head, const std::string& path) {
    int score = 0;
    if (auto big = BigEndianV5(head);
        big && head.size() >= BinHeaderSize + WaveHeaderSize && ChecksumOk(head, *big))
        score += 2;
    if (NameMatches(path, Patterns)) score += 1;
    return score;
}

std::unique_ptr<CurveSource> Open(const std::string& path, std::string&) {
    return OpenSingleCurveFile(path, Key, IgorMaxBytes, "a wave file", ParseIgorWave,
                               PointBound::FourByteValues);
}

using Notes = std::map<std::string, std::string, std::less<>>;

// The byte order of a version 5 wave whose headers are there and sum right; nothing, with why,
// for another file.
std::optional<bool> CheckHeaders(std::string_view bytes, std::string& reason) {
    const std::optional<bool> big = BigEndianV5(bytes);
    if (!big) {
        if (bytes.size() >= 2 && ((bytes[0] >= 1 && bytes[0] <= 3 && bytes[1] == 0) ||
                                  (bytes[0] == 0 && bytes[1] >= 1 && bytes[1] <= 3)))
            reason = "an Igor binary wave of version " + std::to_string(bytes[0] | bytes[1]) +
                     "; only version 5 is read";
        else
            reason = "not an Igor binary wave (no version 5 header)";
        return std::nullopt;
    }
    if (bytes.size() < BinHeaderSize + WaveHeaderSize) {
        reason = "truncated: " + std::to_string(bytes.size()) +
                 " bytes, shorter than the wave's headers (384 bytes)";
        return std::nullopt;
    }
    if (!ChecksumOk(bytes, *big)) {
        reason = "the wave header's checksum does not match (a damaged file)";
        return std::nullopt;
    }
    return big;
}

// Where the parts the file header sizes lie in the file.
struct WaveParts {
    std::int32_t WfmSize = 0, NoteSize = 0;
    std::int32_t DimLabelsSize[4] = {};
    std::uint64_t WaveStart = 0, NoteStart = 0;
    std::uint64_t LabelsStart[4] = {};
};

// The file header's sizes, each checked before any is added up.
bool ReadParts(const Bytes& r, std::string_view bytes, WaveParts& parts, std::string& reason) {
    const std::int32_t wfmSize = r.I32(4), formulaSize = r.I32(8), noteSize = r.I32(12),
                       dataUnitsSize = r.I32(16);
    std::int32_t dimUnitsSize[4];
    for (int d = 0; d < 4; ++d) {
        dimUnitsSize[d] = r.I32(20 + 4 * static_cast<std::size_t>(d));
        parts.DimLabelsSize[d] = r.I32(36 + 4 * static_cast<std::size_t>(d));
    }
    parts.WfmSize = wfmSize;
    parts.NoteSize = noteSize;
    std::uint64_t end = BinHeaderSize;
    const auto part = [&](std::int32_t size, const char* what, std::uint64_t& start) {
        if (size < 0) {
            reason = std::string("the ") + what + " has a negative size";
            return false;
        }
        start = end;
        end += static_cast<std::uint64_t>(size);
        if (end > bytes.size()) {
            reason = std::string("truncated: the ") + what + " (" + std::to_string(size) +
                     " bytes) reaches beyond the file's " + std::to_string(bytes.size()) + " bytes";
            return false;
        }
        return true;
    };
    std::uint64_t formulaStart = 0, unitsStart = 0;
    if (!part(wfmSize, "wave", parts.WaveStart) || !part(formulaSize, "formula", formulaStart) ||
        !part(noteSize, "note", parts.NoteStart) || !part(dataUnitsSize, "data units", unitsStart))
        return false;
    for (int d = 0; d < 4; ++d) {
        std::uint64_t ignored;
        if (!part(dimUnitsSize[d], "dimension units", ignored)) return false;
    }
    for (int d = 0; d < 4; ++d)
        if (!part(parts.DimLabelsSize[d], "dimension labels", parts.LabelsStart[d])) return false;
    if (static_cast<std::uint64_t>(wfmSize) < WaveHeaderSize) {
        reason = "the wave part (" + std::to_string(wfmSize) + " bytes) is shorter than its header";
        return false;
    }
    return true;
}

// The data's number type and its rows and columns, from the wave header.
struct WaveShape {
    std::size_t ElemSize = 0;
    bool IsFloat = false, IsUnsigned = false;
    std::uint64_t Rows = 0, Columns = 0;
    std::uint64_t DataStart = 0;
};

// The size of an element of the number type, 0 for a type that is not read.
std::size_t ElementSize(std::int16_t type, bool& isFloat) {
    switch (type & ~0x40) {
    case 2:
        isFloat = true;
        return 4;
    case 4:
        isFloat = true;
        return 8;
    case 8:
        return 1;
    case 0x10:
        return 2;
    case 0x20:
        return 4;
    default:
        return 0;
    }
}

bool ReadShape(const Bytes& r, const WaveParts& parts, WaveShape& shape, std::string& reason) {
    const std::size_t wh = BinHeaderSize;
    const std::int32_t npnts = r.I32(wh + 12);
    const std::int16_t type = r.I16(wh + 16);
    std::int32_t dims[4];
    for (int d = 0; d < 4; ++d) dims[d] = r.I32(wh + 68 + 4 * static_cast<std::size_t>(d));
    shape.IsUnsigned = (type & 0x40) != 0;
    shape.ElemSize = ElementSize(type, shape.IsFloat);
    if (shape.ElemSize == 0 || (shape.IsFloat && shape.IsUnsigned)) {
        reason = (type & 1)  ? "a complex wave, not a force curve"
                 : type == 0 ? "a text wave, not a force curve"
                             : "a wave of unknown number type " + std::to_string(type);
        return false;
    }
    for (int d = 0; d < 4; ++d) {
        if (dims[d] < 0) {
            reason = "a negative dimension size";
            return false;
        }
    }
    if (dims[2] > 1 || dims[3] > 1) {
        reason = "a wave of more than two dimensions, not a force curve";
        return false;
    }
    const std::uint64_t rows = static_cast<std::uint64_t>(dims[0]);
    const std::uint64_t columns = static_cast<std::uint64_t>(dims[1]);
    if (columns < 2) {
        reason = "a wave of one column, not a force curve (no deflection and height columns)";
        return false;
    }
    if (npnts < 0 || static_cast<std::uint64_t>(npnts) != rows * columns) {
        reason = "the point count " + std::to_string(npnts) + " is not rows x columns (" +
                 std::to_string(rows) + " x " + std::to_string(columns) + ")";
        return false;
    }
    if (rows == 0) {
        reason = "the wave holds no points";
        return false;
    }
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(npnts) * shape.ElemSize;
    if (dataBytes > static_cast<std::uint64_t>(parts.WfmSize) - WaveHeaderSize) {
        reason = "truncated: the data (" + std::to_string(dataBytes) +
                 " bytes) is longer than the wave part holds";
        return false;
    }
    shape.Rows = rows;
    shape.Columns = columns;
    shape.DataStart = parts.WaveStart + WaveHeaderSize;
    return true;
}

// The columns of the curve among the wave's; -1 for one that is not there.
struct CurveColumns {
    int Piezo = -1, Measured = -1, Deflection = -1;
};

// The columns' labels: the dimension's own label, then one per column.
bool ReadColumnLabels(std::string_view bytes, const WaveParts& parts, std::uint64_t columns,
                      std::vector<std::string>& labels, std::string& reason) {
    if (static_cast<std::uint64_t>(parts.DimLabelsSize[1]) != LabelSize * (columns + 1)) {
        reason = "the column labels (" + std::to_string(parts.DimLabelsSize[1]) +
                 " bytes) do not fit " + std::to_string(columns) + " columns";
        return false;
    }
    for (std::uint64_t c = 0; c < columns; ++c) {
        std::string_view label =
            bytes.substr(parts.LabelsStart[1] + LabelSize * (c + 1), LabelSize);
        labels.emplace_back(label.substr(0, label.find('\0')));
    }
    return true;
}

bool FindColumns(const std::vector<std::string>& labels, CurveColumns& columns,
                 std::string& reason) {
    const auto columnOf = [&](std::initializer_list<std::string_view> names) -> int {
        for (std::string_view name : names) {
            auto it = std::find(labels.begin(), labels.end(), name);
            if (it != labels.end()) return static_cast<int>(it - labels.begin());
        }
        return -1;
    };
    columns.Piezo = columnOf({"Raw", "Height"});
    columns.Measured = columnOf({"ZSnsr", "ZSensor"});
    columns.Deflection = columnOf({"Defl", "Deflection"});
    if (columns.Deflection < 0) {
        reason = "no deflection column (Defl) among the wave's columns: not a force curve";
        return false;
    }
    if (columns.Piezo < 0 && columns.Measured < 0) {
        reason = "no height column (Raw or ZSnsr) among the wave's columns: not a force curve";
        return false;
    }
    return true;
}

// The note's settings: "Key:value" lines ending in CR.
Notes ReadNote(std::string_view bytes, const WaveParts& parts) {
    Notes notes;
    std::string_view note = bytes.substr(parts.NoteStart, static_cast<std::size_t>(parts.NoteSize));
    std::size_t pos = 0;
    while (pos <= note.size()) {
        std::size_t e = note.find_first_of("\r\n", pos);
        if (e == std::string_view::npos) e = note.size();
        std::string_view line = note.substr(pos, e - pos);
        if (std::size_t colon = line.find(':'); colon != std::string_view::npos)
            notes[std::string(line.substr(0, colon))] = std::string(Trim(line.substr(colon + 1)));
        pos = e + 1;
    }
    return notes;
}

// A value of the data, the first dimension fastest.
double Value(const Bytes& r, const WaveShape& shape, std::uint64_t row, int column) {
    const std::size_t at = static_cast<std::size_t>(
        shape.DataStart + (row + static_cast<std::uint64_t>(column) * shape.Rows) * shape.ElemSize);
    const std::uint64_t raw = r.Unsigned(at, shape.ElemSize);
    if (shape.IsFloat) {
        if (shape.ElemSize == 4) {
            std::uint32_t bits = static_cast<std::uint32_t>(raw);
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        double d;
        std::memcpy(&d, &raw, 8);
        return d;
    }
    if (shape.IsUnsigned) return static_cast<double>(raw);
    const std::uint64_t sign = std::uint64_t{1} << (8 * shape.ElemSize - 1);
    return static_cast<double>(static_cast<std::int64_t>((raw ^ sign) - sign));
}

// The curve's columns: the deflection in metres as the wave holds it (its force is formed with
// the spring constant in effect, so that a calibration that replaces the note's applies), the
// heights turned to grow away from the sample.
bool ReadPoints(const Bytes& r, const WaveShape& shape, const CurveColumns& columns,
                const std::vector<std::string>& labels, std::optional<double> spring,
                std::vector<std::uint8_t> segments, SourceCurve& out, std::string& reason) {
    const bool haveSpring = spring && UsableSpringConstant(*spring);
    const bool single = shape.IsFloat && shape.ElemSize == 4;
    const int piezo = columns.Piezo, measured = columns.Measured, deflection = columns.Deflection;
    const std::size_t n = static_cast<std::size_t>(shape.Rows);
    out.Deflection.resize(n);
    if (piezo >= 0) out.HeightPiezo.resize(n);
    if (measured >= 0) out.HeightMeasured.resize(n);
    out.Segment = segments.empty() ? std::vector<std::uint8_t>(n, 0) : std::move(segments);
    out.Unit = DeflectionUnit::Metre;
    out.SinglePrecisionForce = single;
    CurveMetadata own;
    own.SpringConstant = spring;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = Value(r, shape, i, deflection);
        const double p = piezo >= 0 ? Value(r, shape, i, piezo) : 0.0;
        const double m = measured >= 0 ? Value(r, shape, i, measured) : 0.0;
        if (!std::isfinite(d) || !std::isfinite(p) || !std::isfinite(m)) {
            const int column = !std::isfinite(d)   ? deflection
                               : !std::isfinite(p) ? piezo
                                                   : measured;
            reason = "point " + std::to_string(i) + " of column " +
                     labels[static_cast<std::size_t>(column)] + " is not a finite number";
            return false;
        }
        out.Deflection[i] = d;
        // A finite value can overflow in the force the note's spring constant forms (3e38 x
        // 1.18 N/m in single precision).
        if (haveSpring && !std::isfinite(SiForce(out, own, d))) {
            reason = "point " + std::to_string(i) + " of column " +
                     labels[static_cast<std::size_t>(deflection)] +
                     " times the spring constant is not a finite number";
            return false;
        }
        if (piezo >= 0) out.HeightPiezo[i] = -p;
        if (measured >= 0) out.HeightMeasured[i] = -m;
    }
    return true;
}

// The curve's metadata from the note's settings.
void AddMetadata(const Notes& notes, std::optional<double> spring, std::size_t n,
                 CurveMetadata& meta) {
    // Kept whatever it is: one that no analysis can use is refused above the reader, never
    // replaced silently.
    meta.SpringConstant = spring;
    if (auto s = Number(notes, "InvOLS"); s && *s > 0) meta.Sensitivity = s;
    auto& other = meta.Other;
    metakey::Put(other, metakey::PointCount, static_cast<std::int64_t>(n));
    metakey::Put(other, metakey::Enum, std::int64_t{1});
    if (auto rate = Number(notes, "NumPtsPerSec")) {
        metakey::Put(other, metakey::RateApproach, *rate);
        metakey::Put(other, metakey::RateRetract, *rate);
    }
    if (auto v = Number(notes, "ApproachVelocity")) metakey::Put(other, metakey::SpeedApproach, *v);
    if (auto v = Number(notes, "RetractVelocity")) metakey::Put(other, metakey::SpeedRetract, *v);
    if (auto v = Number(notes, "InputTime")) metakey::Put(other, metakey::Duration, *v);
    if (auto it = notes.find("TriggerChannel"); it != notes.end() && it->second == "Force")
        if (auto v = Number(notes, "TriggerPoint")) metakey::Put(other, metakey::Setpoint, *v);
    if (auto it = notes.find("MicroscopeModel"); it != notes.end())
        metakey::Put(other, metakey::Instrument, it->second);
    metakey::Put(other, metakey::Software, std::string("Asylum Research"));
    if (auto it = notes.find("Version"); it != notes.end())
        metakey::Put(other, metakey::SoftwareVersion, it->second);
    if (auto it = notes.find("Date"); it != notes.end())
        metakey::Put(other, metakey::Date, it->second);
    if (auto it = notes.find("Time"); it != notes.end())
        if (auto t = NormalizeClockTime(it->second)) metakey::Put(other, metakey::Time, *t);
    metakey::Put(other, metakey::ImagingMode, std::string("force-distance"));
    if (auto it = notes.find("ImagingMode"); it != notes.end()) {
        std::string mode = it->second;
        std::transform(mode.begin(), mode.end(), mode.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        metakey::Put(other, metakey::FeedbackMode, mode);
    }
}

} // namespace

bool ParseIgorWave(std::string_view bytes, SourceCurve& out, std::string& reason) {
    const std::optional<bool> big = CheckHeaders(bytes, reason);
    if (!big) return false;
    const Bytes r(bytes, *big);
    WaveParts parts;
    if (!ReadParts(r, bytes, parts, reason)) return false;
    WaveShape shape;
    if (!ReadShape(r, parts, shape, reason)) return false;
    std::vector<std::string> labels;
    if (!ReadColumnLabels(bytes, parts, shape.Columns, labels, reason)) return false;
    CurveColumns columns;
    if (!FindColumns(labels, columns, reason)) return false;
    const Notes notes = ReadNote(bytes, parts);
    std::vector<std::uint8_t> segments;
    if (!SegmentsFromNote(notes, static_cast<std::size_t>(shape.Rows), segments, reason))
        return false;
    const std::optional<double> spring = Number(notes, "SpringConstant");
    if (!ReadPoints(r, shape, columns, labels, spring, std::move(segments), out, reason))
        return false;
    AddMetadata(notes, spring, static_cast<std::size_t>(shape.Rows), out.Meta);
    return true;
}

FormatEntry IgorWaveFormat() {
    return {Key, "Igor binary wave force curve", {Patterns.begin(), Patterns.end()}, Detect, Open};
}

} // namespace quorvex

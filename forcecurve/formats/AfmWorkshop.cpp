// AFM Workshop exports. The header lines seen in the software versions' files:
//   Force-Distance Curve            the curve kind (required)
//   File Format:<TAB>3              older exports
//   Software Version:<TAB>4.0.0.62  newer exports
//   Date:<TAB>Friday, February 14, 2020   or   15 January 2021
//   Time:<TAB>1:41:26 PM            or   13:11:45
//   Mode:<TAB>Single | Mapping
//   Point:<TAB>1                    the curve's number within a map, from 1
//   X, um: / Y, um:                 the position in micrometres
//   Light Lever Gain, mV/nm:        1 means "not set"; otherwise sensitivity = 1 / (gain in V/m)
//   Force Constant, nN/nm:          1 means "not set"; otherwise the spring constant in N/m
// then a line of at least four comma-separated column names and the rows: Extend Z-Sense(nm),
// Extend T-B(V) or Extend Force(nN), Retract Z-Sense(nm), Retract T-B(V) or Retract Force(nN).
// Heights are stored as the negative Z-Sense in metres; the extend rows make the approach segment
// and the retract rows, in the file's order, the retract segment.
#include "formats/AfmWorkshop.h"
#include "curve/MetadataKeys.h"
#include "curve/PhysicalUnits.h"
#include "formats/ClockTime.h"
#include "formats/MappedFile.h"
#include "formats/QuotedText.h"
#include "formats/SingleCurveFile.h"
#include "formats/StoredValues.h"
#include "numeric/Units.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>
#include <zip.h>

namespace quorvex {

namespace {

constexpr std::string_view CsvKey = "afm-workshop-csv";
constexpr std::string_view MapKey = "afm-workshop-map";

std::string_view Trim(std::string_view s) {
    const char* space = " \t\r\n\v\f";
    std::size_t b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(space);
    return s.substr(b, e - b + 1);
}

bool ParseNumber(std::string_view s, double& value) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && ptr == s.data() + s.size();
}

bool ParseInteger(std::string_view s, long long& value) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && ptr == s.data() + s.size();
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The text between the first and the second colon (the whole rest when there is no second).
std::string_view FieldAfterColon(std::string_view line) {
    std::size_t a = line.find(':');
    if (a == std::string_view::npos) return {};
    std::string_view rest = line.substr(a + 1);
    return rest.substr(0, rest.find(':'));
}

std::vector<std::string_view> SplitWhitespace(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::string_view(" \t\r\n\v\f").find(s[i]) != std::string_view::npos)
            ++i;
        std::size_t start = i;
        while (i < s.size() && std::string_view(" \t\r\n\v\f").find(s[i]) == std::string_view::npos)
            ++i;
        if (i > start) parts.push_back(s.substr(start, i - start));
    }
    return parts;
}

// "Friday, February 14, 2020" or "15 January 2021" as "2020-02-14".
std::optional<std::string> ParseDate(std::string_view text) {
    static constexpr std::array<std::string_view, 12> months = {
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    text = Trim(text);
    std::vector<std::string_view> parts = SplitWhitespace(text);
    for (std::string_view& p : parts) {
        while (!p.empty() && (p.back() == ',' || p.back() == ' ')) p.remove_suffix(1);
        while (!p.empty() && (p.front() == ',' || p.front() == ' ')) p.remove_prefix(1);
    }
    std::string_view day, month, year;
    const auto commas = std::count(text.begin(), text.end(), ',');
    if (commas == 2 && parts.size() == 4) {
        month = parts[1], day = parts[2], year = parts[3];
    } else if (commas == 0 && parts.size() == 3) {
        day = parts[0], month = parts[1], year = parts[2];
    } else {
        return std::nullopt;
    }
    auto m = std::find(months.begin(), months.end(), month);
    long long d = 0, y = 0;
    if (m == months.end() || !ParseInteger(day, d) || !ParseInteger(year, y) || d < 1 || d > 31 ||
        y < 0 || y > 9999)
        return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02lld", y,
                  static_cast<int>(m - months.begin()) + 1, d);
    return std::string(buf);
}

// What the header says, up to the column names.
struct Header {
    bool ForceDistance = false;
    std::optional<long long> Point;
    std::optional<double> X, Y, Sensitivity, SpringConstant;
    std::vector<std::pair<std::string, MetaValue>> Other;
    std::string_view ColumnLine;
    std::size_t ColumnLineNumber = 0; // from 1
    std::size_t DataOffset = 0;       // where the rows start
};

// Walks the header lines. Returns false with reason when a value the curve depends on is
// malformed or when no column line is found in text (complete says whether text is the whole
// file: a header cut off by the end of a piece of a file is not an error for the map's scan).
bool ParseHeader(std::string_view text, Header& header, std::string& reason) {
    std::size_t pos = 0, lineNumber = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, next - pos);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        ++lineNumber;
        if (lineNumber == 1 && StartsWith(line, "\xEF\xBB\xBF")) line.remove_prefix(3);
        pos = next;
        const std::string where = "header line " + std::to_string(lineNumber);
        if (line.find("Force-Distance Curve") != std::string_view::npos) {
            header.ForceDistance = true;
            metakey::Put(header.Other, metakey::ImagingMode, std::string("force-distance"));
        } else if (StartsWith(line, "Software Version")) {
            metakey::Put(header.Other, metakey::SoftwareVersion,
                         std::string(Trim(FieldAfterColon(line))));
        } else if (StartsWith(line, "Date:")) {
            if (auto date = ParseDate(FieldAfterColon(line)))
                metakey::Put(header.Other, metakey::Date, *date);
        } else if (StartsWith(line, "Time:")) {
            if (auto time = NormalizeClockTime(line.substr(5)))
                metakey::Put(header.Other, metakey::Time, *time);
        } else if (StartsWith(line, "Point:")) {
            long long point = 0;
            if (!ParseInteger(FieldAfterColon(line), point)) {
                reason = where + ": the point number is not an integer";
                return false;
            }
            header.Point = point;
            metakey::Put(header.Other, metakey::Enum, static_cast<std::int64_t>(point));
        } else if (StartsWith(line, "X, um:") || StartsWith(line, "Y, um:")) {
            double v = 0;
            if (!ParseNumber(FieldAfterColon(line), v) || !std::isfinite(v)) {
                reason = where + ": the position is not a finite number";
                return false;
            }
            (line[0] == 'X' ? header.X : header.Y) = v * units::MetresPerMicrometre;
        } else if (StartsWith(line, "Light Lever Gain, mV/nm:")) {
            double v = 0;
            if (!ParseNumber(FieldAfterColon(line), v) || !std::isfinite(v) || v <= 0) {
                reason = where + ": the light lever gain is not a positive number";
                return false;
            }
            if (v != 1)
                header.Sensitivity = 1 / (v * units::VoltsPerMillivolt / units::MetresPerNanometre);
        } else if (StartsWith(line, "Force Constant, nN/nm:")) {
            double v = 0;
            if (!ParseNumber(FieldAfterColon(line), v) || !std::isfinite(v)) {
                reason = where + ": the force constant is not a number";
                return false;
            }
            // Kept whatever it is: one that no analysis can use (zero, negative) is refused
            // above the reader unless one given from outside replaces it, never put right here.
            if (v != 1) header.SpringConstant = v;
        } else if (std::count(line.begin(), line.end(), ',') >= 3) {
            header.ColumnLine = line;
            header.ColumnLineNumber = lineNumber;
            header.DataOffset = pos;
            return true;
        }
    }
    reason = "no line of column names (at least four comma-separated names) in the header";
    return false;
}

enum class Column {
    Unknown,
    ExtendZ,
    RetractZ,
    ExtendVolt,
    RetractVolt,
    ExtendForce,
    RetractForce
};

Column ColumnOf(std::string_view name) {
    name = Trim(name);
    if (name == "Extend Z-Sense(nm)") return Column::ExtendZ;
    if (name == "Retract Z-Sense(nm)") return Column::RetractZ;
    if (name == "Extend T-B(V)") return Column::ExtendVolt;
    if (name == "Retract T-B(V)") return Column::RetractVolt;
    if (name == "Extend Force(nN)") return Column::ExtendForce;
    if (name == "Retract Force(nN)") return Column::RetractForce;
    return Column::Unknown;
}

std::string Describe(const std::string& path, std::size_t index, bool inMap,
                     const std::string& member) {
    if (!inMap) return path;
    return CurveName(path, index, true) + " (" + member + ")";
}

struct Member {
    zip_uint64_t Index = 0;
    std::string Name;
    zip_uint64_t Size = 0;
    std::optional<double> X, Y;
    bool Curve = false; // its header is an AFM Workshop force curve's
};

// "its 3 members: a.txt, b.txt, c.txt" (the first few names).
std::string MemberList(const std::vector<std::string>& names) {
    std::string text =
        "its " + std::to_string(names.size()) + (names.size() == 1 ? " member: " : " members: ");
    for (std::size_t i = 0; i < names.size() && i < 3; ++i)
        text += (i ? ", " : "") + QuotedText(names[i]);
    if (names.size() > 3) text += ", ...";
    return text;
}

// The grid of a map: the distinct positions along one axis, their count, the size of the
// image they span (one pixel more than the distance of the outer centres) and the index of
// each position (the nearest pixel centre).
struct Axis {
    std::vector<double> Values; // sorted, distinct
    std::optional<double> Size;
    double Center = 0;

    void Finish() {
        std::sort(Values.begin(), Values.end());
        Values.erase(std::unique(Values.begin(), Values.end()), Values.end());
        if (Values.empty()) return;
        double sum = 0;
        for (double v : Values) sum += v;
        Center = sum / static_cast<double>(Values.size());
        if (Values.size() > 1) {
            const double n = static_cast<double>(Values.size());
            Size = (Values.back() - Values.front()) * (1 + 1 / (n - 1));
        }
    }
    std::int64_t IndexOf(double position) const {
        if (!Size) return 0;
        const std::size_t n = Values.size();
        const double s1 = Center - *Size / 2, s2 = Center + *Size / 2;
        const double step = (s2 - s1) / static_cast<double>(n);
        std::size_t best = 0;
        double bestDistance = INFINITY;
        for (std::size_t i = 0; i < n; ++i) {
            const double centre = static_cast<double>(i) * step + s1 + step / 2;
            const double d = std::fabs(centre - position);
            if (d < bestDistance) best = i, bestDistance = d;
        }
        return static_cast<std::int64_t>(best);
    }
};

std::string ZipMessage(zip_error_t* error) {
    return zip_error_strerror(error);
}

// What every reader of one map archive shares once the first has indexed it.
struct MapIndex {
    std::string Path;
    std::shared_ptr<const MappedFile> Map;
    std::vector<Member> Members;
    Axis X, Y;
};

class MapSource : public CurveSource {
  public:
    MapSource() : MapSource(std::make_shared<MapIndex>(), nullptr) {}
    MapSource(std::shared_ptr<MapIndex> index, zip_t* archive)
        : Common(std::move(index)), Path(Common->Path), Members(Common->Members), X(Common->X),
          Y(Common->Y), Archive(archive) {}
    ~MapSource() override {
        if (Archive) zip_discard(Archive);
    }
    MapSource(const MapSource&) = delete;
    MapSource& operator=(const MapSource&) = delete;

    bool Open(const std::string& path, std::string& reason) {
        Path = path;
        std::string why;
        if (!OpenMappedZip(path, Common->Map, Archive, why)) {
            reason = why;
            return false;
        }
        const zip_int64_t count = zip_get_num_entries(Archive, 0);
        std::vector<std::string> names;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(Archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
                !(st.valid & ZIP_STAT_NAME))
                continue;
            std::string name = st.name;
            if (!name.empty() && name.back() != '/') names.push_back(name);
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".csv") != 0) continue;
            Member m;
            m.Index = static_cast<zip_uint64_t>(i);
            m.Name = std::move(name);
            m.Size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            Members.push_back(std::move(m));
        }
        // An archive of another layout is said to be one, not refused as a map gone wrong.
        if (Members.empty()) {
            reason = path +
                     ": not an AFM Workshop force map: the archive holds no .csv curve files (" +
                     MemberList(names) + ")";
            return false;
        }
        std::sort(Members.begin(), Members.end(),
                  [](const Member& a, const Member& b) { return a.Name < b.Name; });
        // The grid needs every curve's position before the first curve is handed over: read
        // each member's header lines only (they end at the line of column names).
        for (Member& m : Members) ScanPosition(m);
        if (std::none_of(Members.begin(), Members.end(), [](const Member& m) { return m.Curve; })) {
            reason = path +
                     ": not an AFM Workshop force map: none of its .csv files is an AFM Workshop "
                     "force curve (a \"Force-Distance Curve\" line before the columns) (" +
                     MemberList(names) + ")";
            return false;
        }
        for (const Member& m : Members) {
            if (m.X) X.Values.push_back(*m.X);
            if (m.Y) Y.Values.push_back(*m.Y);
        }
        X.Finish();
        Y.Finish();
        return true;
    }

    bool Seek(std::size_t index) override {
        NextMember = std::min(index, Members.size());
        return true;
    }
    std::unique_ptr<CurveSource> Clone(std::string& reason) const override {
        zip_t* archive = OpenZipOverBytes(Common->Map->Bytes(), reason);
        if (!archive) {
            reason = Path + ": " + reason;
            return nullptr;
        }
        return std::make_unique<MapSource>(Common, archive);
    }

    long long CurveCount() const override { return static_cast<long long>(Members.size()); }

    // The most points the next member holds: a row of four numbers takes at least 8 bytes of
    // its declared size (a member of absurd size is refused before it is read).
    std::optional<std::uint64_t> NextPointCount() override {
        if (NextMember >= Members.size()) return std::nullopt;
        const std::uint64_t size = Members[NextMember].Size;
        return std::min<std::uint64_t>(size, AfmWorkshopMaxBytes) / 8;
    }

    SourceStep Next(SourceCurve& out, std::string& reason) override {
        if (NextMember >= Members.size()) return SourceStep::End;
        const std::size_t index = NextMember++;
        const Member& m = Members[index];
        const std::string name = Describe(Path, index, true, m.Name);
        std::string text;
        if (!ReadMember(m, text, AfmWorkshopMaxBytes, reason)) {
            reason = name + ": " + reason;
            return SourceStep::Refused;
        }
        out = SourceCurve{};
        if (!ParseAfmWorkshopCsv(text, out, reason)) {
            reason = name + ": " + reason;
            return SourceStep::Refused;
        }
        out.File = Path;
        out.Index = index;
        out.FormatKey = std::string(MapKey);
        CurveMetadata& meta = out.Meta;
        if (!X.Values.empty()) {
            meta.GridShapeX = static_cast<std::int64_t>(X.Values.size());
            if (meta.PositionX) meta.GridIndexX = X.IndexOf(*meta.PositionX);
            meta.GridSizeX = X.Size;
        }
        if (!Y.Values.empty()) {
            meta.GridShapeY = static_cast<std::int64_t>(Y.Values.size());
            if (meta.PositionY) meta.GridIndexY = Y.IndexOf(*meta.PositionY);
            meta.GridSizeY = Y.Size;
        }
        return SourceStep::Curve;
    }

  private:
    // Reads a member into text, at most limit bytes: a member that declares or turns out to
    // hold more is refused (limit 0 with header = true: read only up to the column names).
    bool ReadMember(const Member& m, std::string& text, std::size_t limit, std::string& reason,
                    bool headerOnly = false) {
        if (!headerOnly && m.Size > limit) {
            reason = "the member declares " + std::to_string(m.Size) +
                     " bytes uncompressed, more than the " + std::to_string(limit >> 20) +
                     " MiB a curve export may hold";
            return false;
        }
        zip_file_t* file = zip_fopen_index(Archive, m.Index, 0);
        if (!file) {
            reason = "cannot open the member: " + ZipMessage(zip_get_error(Archive));
            return false;
        }
        text.clear();
        if (!headerOnly) text.reserve(static_cast<std::size_t>(m.Size));
        char buffer[16384];
        bool ok = true;
        // A whole member is read no further than one byte past its declared size: one that holds
        // more than it declares is refused there, not read on to the limit.
        const std::size_t declared = static_cast<std::size_t>(m.Size);
        for (;;) {
            std::size_t want = headerOnly ? 4096 : sizeof buffer;
            if (!headerOnly) want = std::min(want, declared + 1 - text.size());
            const zip_int64_t n = zip_fread(file, buffer, want);
            if (n < 0) {
                reason = "the member cannot be read: " + ZipMessage(zip_file_get_error(file));
                ok = false;
                break;
            }
            if (n == 0) break;
            if (!headerOnly && text.size() + static_cast<std::size_t>(n) > declared) {
                reason = "the member holds more than the " + std::to_string(declared) +
                         " bytes it declares";
                ok = false;
                break;
            }
            if (text.size() + static_cast<std::size_t>(n) > limit) {
                if (headerOnly) break;
                reason = "the member holds more than the " + std::to_string(limit >> 20) +
                         " MiB a curve export may hold";
                ok = false;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
            if (headerOnly) {
                Header header;
                std::string ignored;
                if (ParseHeader(text, header, ignored)) break;
            }
        }
        zip_fclose(file);
        if (ok && !headerOnly && text.size() != declared) {
            reason = "the member holds " + std::to_string(text.size()) + " bytes where " +
                     std::to_string(declared) + " are declared";
            ok = false;
        }
        return ok;
    }

    void ScanPosition(Member& m) {
        std::string text, reason;
        if (!ReadMember(m, text, 65536, reason, true)) return;
        Header header;
        if (!ParseHeader(text, header, reason)) return;
        m.X = header.X;
        m.Y = header.Y;
        m.Curve = header.ForceDistance;
    }

    std::shared_ptr<MapIndex> Common;
    std::string& Path;
    std::vector<Member>& Members;
    Axis &X, &Y;
    zip_t* Archive = nullptr;
    std::size_t NextMember = 0;
};

constexpr std::array<std::string_view, 1> CsvPatterns = {"*.csv"};
constexpr std::array<std::string_view, 1> MapPatterns = {"*.zip"};

int DetectCsv(std::string_view head, const std::string& path) {
    int score = 0;
    std::string_view first = head.substr(0, head.find('\n'));
    if (StartsWith(first, "\xEF\xBB\xBF")) first.remove_prefix(3);
    // Other programs write .csv files too: without the first line the name does not count.
    if (Trim(first) != "Force-Distance Curve") return 0;
    score += 2;
    if (NameMatches(path, CsvPatterns)) score += 1;
    return score;
}

// A zip whose first member is a .csv file: the local header's name (30 bytes in).
int DetectMap(std::string_view head, const std::string& path) {
    int score = 0;
    if (head.size() >= 30 && StartsWith(head, std::string_view("PK\x03\x04", 4))) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
        const std::size_t nameLength = byte(26) | (byte(27) << 8);
        if (nameLength >= 4 && 30 + nameLength <= head.size()) {
            if (NameMatches(head.substr(30, nameLength), CsvPatterns)) score += 2;
        }
    }
    if (NameMatches(path, MapPatterns)) score += 1;
    return score;
}

std::unique_ptr<CurveSource> OpenCsv(const std::string& path, std::string&) {
    return OpenSingleCurveFile(path, CsvKey, AfmWorkshopMaxBytes, "a curve export",
                               ParseAfmWorkshopCsv);
}

std::unique_ptr<CurveSource> OpenMap(const std::string& path, std::string& reason) {
    auto source = std::make_unique<MapSource>();
    if (!source->Open(path, reason)) return nullptr;
    return source;
}

// Where the header's column line puts the four columns a curve needs; the deflection is a
// signal in volts when no force column is given.
struct CsvPlaces {
    std::size_t Count = 0; // the columns the line names
    int ExtendZ = -1, RetractZ = -1, ExtendD = -1, RetractD = -1;
    bool Volts = false;
};

bool FindCsvColumns(const Header& header, CsvPlaces& places, std::string& reason) {
    std::vector<Column> columns;
    {
        std::string_view names = Trim(header.ColumnLine);
        std::size_t start = 0;
        for (std::size_t i = 0; i <= names.size(); ++i) {
            if (i == names.size() || names[i] == ',') {
                columns.push_back(ColumnOf(names.substr(start, i - start)));
                start = i + 1;
            }
        }
    }
    const auto find = [&](Column c) -> int {
        auto it = std::find(columns.begin(), columns.end(), c);
        return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
    };
    places.Count = columns.size();
    const int extendZ = find(Column::ExtendZ), retractZ = find(Column::RetractZ);
    int extendD = find(Column::ExtendForce), retractD = find(Column::RetractForce);
    bool volts = false;
    if (extendD < 0 && retractD < 0) {
        extendD = find(Column::ExtendVolt);
        retractD = find(Column::RetractVolt);
        volts = true;
    } else if ((extendD < 0) != (retractD < 0)) {
        reason = "the extend and the retract deflection are not both given as a force";
        return false;
    }
    if (extendZ < 0 || retractZ < 0 || extendD < 0 || retractD < 0) {
        reason = "the columns lack ";
        reason += extendZ < 0    ? "\"Extend Z-Sense(nm)\""
                  : retractZ < 0 ? "\"Retract Z-Sense(nm)\""
                  : extendD < 0
                      ? "the extend deflection (\"Extend T-B(V)\" or \"Extend Force(nN)\")"
                      : "the retract deflection (\"Retract T-B(V)\" or "
                        "\"Retract Force(nN)\")";
        return false;
    }
    places.ExtendZ = extendZ;
    places.RetractZ = retractZ;
    places.ExtendD = extendD;
    places.RetractD = retractD;
    places.Volts = volts;
    return true;
}

// The extend and retract columns of the rows after the header, as the file writes them.
struct CsvRows {
    std::vector<double> ExtendZ, ExtendD, RetractZ, RetractD;
};

bool ReadCsvRows(std::string_view text, const Header& header, const CsvPlaces& places,
                 CsvRows& rows, std::string& reason) {
    std::vector<double> row(places.Count);
    std::size_t pos = header.DataOffset, lineNumber = header.ColumnLineNumber;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = Trim(text.substr(pos, next - pos));
        pos = next;
        ++lineNumber;
        if (line.empty()) continue;
        std::size_t field = 0, start = 0;
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (i != line.size() && line[i] != ',') continue;
            if (field < row.size()) {
                double v = 0;
                if (!ParseNumber(line.substr(start, i - start), v)) {
                    reason = "line " + std::to_string(lineNumber) + ", column " +
                             std::to_string(field + 1) + ": not a number";
                    return false;
                }
                if (!std::isfinite(v)) {
                    reason = "line " + std::to_string(lineNumber) + ", column " +
                             std::to_string(field + 1) + ": not a finite number";
                    return false;
                }
                row[field] = v;
            }
            ++field;
            start = i + 1;
        }
        if (field != row.size()) {
            reason = "line " + std::to_string(lineNumber) + ": " + std::to_string(field) +
                     " values where the header names " + std::to_string(row.size()) + " columns";
            return false;
        }
        rows.ExtendZ.push_back(row[static_cast<std::size_t>(places.ExtendZ)]);
        rows.ExtendD.push_back(row[static_cast<std::size_t>(places.ExtendD)]);
        rows.RetractZ.push_back(row[static_cast<std::size_t>(places.RetractZ)]);
        rows.RetractD.push_back(row[static_cast<std::size_t>(places.RetractD)]);
    }
    return true;
}

} // namespace

bool ParseAfmWorkshopCsv(std::string_view text, SourceCurve& out, std::string& reason) {
    Header header;
    if (!ParseHeader(text, header, reason)) return false;
    if (!header.ForceDistance) {
        reason = "not a force-distance curve (no \"Force-Distance Curve\" line before the columns)";
        return false;
    }
    CsvPlaces places;
    if (!FindCsvColumns(header, places, reason)) return false;
    CsvRows rows;
    if (!ReadCsvRows(text, header, places, rows, reason)) return false;
    const std::vector<double>&ez = rows.ExtendZ, &ed = rows.ExtendD, &rz = rows.RetractZ,
          &rd = rows.RetractD;
    const bool volts = places.Volts;
    if (ez.empty()) {
        reason = "the table holds no rows of numbers";
        return false;
    }

    CurveMetadata& meta = out.Meta;
    meta.Sensitivity = header.Sensitivity;
    meta.SpringConstant = header.SpringConstant;
    meta.PositionX = header.X;
    meta.PositionY = header.Y;
    meta.Other = std::move(header.Other);

    const std::size_t n = ez.size();
    out.Deflection.resize(2 * n);
    out.HeightMeasured.resize(2 * n);
    out.Segment.assign(2 * n, 0);
    std::fill(out.Segment.begin() + static_cast<std::ptrdiff_t>(n), out.Segment.end(), 1);
    // A signal in volts stays in volts: its force, value x (sensitivity x spring constant), is
    // formed with the calibration in effect, the header's or one that replaces it.
    out.Unit = volts ? DeflectionUnit::Volt : DeflectionUnit::Newton;
    const auto deflection = [&](double raw) {
        return volts ? raw : raw * units::NewtonsPerNanonewton;
    };
    for (std::size_t i = 0; i < n; ++i) {
        out.HeightMeasured[i] = -ez[i] * units::MetresPerNanometre;
        out.HeightMeasured[n + i] = -rz[i] * units::MetresPerNanometre;
        out.Deflection[i] = deflection(ed[i]);
        out.Deflection[n + i] = deflection(rd[i]);
    }
    // A finite signal can overflow in the force the header's calibration forms (a tiny gain).
    if (volts && meta.Sensitivity && meta.SpringConstant) {
        for (std::size_t i = 0; i < out.Deflection.size(); ++i) {
            if (!std::isfinite(SiForce(out, meta, out.Deflection[i]))) {
                reason = "point " + std::to_string(i) +
                         " of the deflection column is not a finite number after its conversion";
                return false;
            }
        }
    }
    return StoredValuesFinite(out, reason);
}

FormatEntry AfmWorkshopCsvFormat() {
    return {CsvKey,
            "AFM Workshop force curve",
            {CsvPatterns.begin(), CsvPatterns.end()},
            DetectCsv,
            OpenCsv};
}

FormatEntry AfmWorkshopMapFormat() {
    return {MapKey,
            "AFM Workshop force map",
            {MapPatterns.begin(), MapPatterns.end()},
            DetectMap,
            OpenMap};
}

} // namespace quorvex

#include "formats/Chiaro.h"

#include "curve/ForceCurve.h"
#include "curve/MetadataKeys.h"
#include "formats/SingleCurveFile.h"
#include "numeric/Units.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <vector>
#include <zip.h>

namespace quorvex {

namespace {

constexpr std::string_view Key = "chiaro-txt";
constexpr std::string_view Space = " \t\r\n\v\f";
constexpr std::string_view ZipMagic("PK\x03\x04", 4);

std::string_view Trim(std::string_view s) {
    const std::size_t b = s.find_first_not_of(Space);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(Space) - b + 1);
}

// The line starting at pos, without its end (CR LF, LF or CR); pos moves past the end.
std::string_view NextLine(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    pos = end;
    if (pos < text.size())
        pos += text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    return text.substr(start, end - start);
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', pos);
        fields.push_back(line.substr(pos, tab == std::string_view::npos ? line.npos : tab - pos));
        if (tab == std::string_view::npos) return fields;
        pos = tab + 1;
    }
}

bool ParseNumber(std::string_view s, double& value) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && ptr == s.data() + s.size();
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool IsDeviceLine(std::string_view line) {
    return StartsWith(line, "Device:\tChiaro");
}
bool IsColumnLine(std::string_view line) {
    return StartsWith(line, "Time (s)\tLoad");
}

// Whether a row is as many numbers as the column line names.
bool IsRow(std::string_view line, std::size_t columns) {
    const std::vector<std::string_view> fields = SplitTabs(line);
    if (fields.size() != columns) return false;
    double v = 0;
    return std::all_of(fields.begin(), fields.end(),
                       [&](std::string_view f) { return ParseNumber(f, v) && std::isfinite(v); });
}

// Whether a name ends in a unit with the micro prefix ("(µN)" in Latin-1 or UTF-8, or "(uN)"),
// after the given start: "Max load (µN)" for start "Max load" and unit "N)".
bool MicroUnit(std::string_view name, std::string_view start, std::string_view unit) {
    if (!StartsWith(name, start) || name.size() < unit.size() ||
        name.substr(name.size() - unit.size()) != unit)
        return false;
    std::string_view before = name.substr(0, name.size() - unit.size());
    for (std::string_view micro : {"(\xB5", "(\xC2\xB5", "(\xCE\xBC", "(u"})
        if (before.size() >= micro.size() && before.substr(before.size() - micro.size()) == micro)
            return true;
    return false;
}

int Detect(std::string_view head, const std::string& path);
std::unique_ptr<CurveSource> Open(const std::string& path, std::string& reason);

constexpr std::string_view TextPattern = "*.txt", ZipPattern = "*.zip";

// The members of an archive that hold curves: every file but folders and the resource forks
// some archivers add, in the order of their names.
struct Member {
    zip_uint64_t Index = 0;
    std::string Name;
    zip_uint64_t Size = 0;
    bool SizeKnown = false;
};

std::vector<Member> CurveMembers(zip_t* archive) {
    std::vector<Member> members;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME))
            continue;
        const std::string_view name = st.name;
        if (name.empty() || name.back() == '/' || StartsWith(name, "__MACOSX/")) continue;
        members.push_back({static_cast<zip_uint64_t>(i), std::string(name), st.size,
                           (st.valid & ZIP_STAT_SIZE) != 0});
    }
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return a.Name < b.Name; });
    return members;
}

// Reads at most limit bytes of a member into text. With whole, a member that declares or turns
// out to hold more is refused; without, the text stops at limit.
bool ReadMember(zip_t* archive, const Member& m, std::size_t limit, bool whole, std::string& text,
                std::string& reason) {
    if (whole && m.SizeKnown && m.Size > limit) {
        reason = "the member declares " + std::to_string(m.Size) +
                 " bytes uncompressed, more than the " + std::to_string(limit >> 20) +
                 " MiB a curve export may hold";
        return false;
    }
    zip_file_t* file = zip_fopen_index(archive, m.Index, 0);
    if (!file) {
        reason = std::string("cannot open the member: ") + zip_strerror(archive);
        return false;
    }
    text.clear();
    char buffer[16384];
    bool ok = true;
    while (text.size() < limit || whole) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            reason = std::string("the member cannot be read: ") + zip_file_strerror(file);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > limit) {
            if (!whole) {
                text.append(buffer, limit - text.size());
                break;
            }
            reason = "the member holds more than the " + std::to_string(limit >> 20) +
                     " MiB a curve export may hold";
            ok = false;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    zip_fclose(file);
    return ok;
}

class ArchiveSource : public CurveSource {
  public:
    ~ArchiveSource() override {
        if (archive_) zip_discard(archive_);
    }

    bool Open(const std::string& path, std::string& reason) {
        path_ = path;
        int code = 0;
        archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
        if (!archive_) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            reason = path + ": not a readable zip archive (" + zip_error_strerror(&error) + ")";
            zip_error_fini(&error);
            return false;
        }
        members_ = CurveMembers(archive_);
        if (members_.empty()) {
            reason = path + ": the archive holds no files";
            return false;
        }
        return true;
    }

    long long CurveCount() const override { return static_cast<long long>(members_.size()); }

    SourceStep Next(SourceCurve& out, std::string& reason) override {
        if (next_ >= members_.size()) return SourceStep::End;
        const std::size_t index = next_++;
        const Member& m = members_[index];
        const std::string name = CurveName(path_, index, true) + " (" + m.Name + ")";
        std::string text;
        if (!ReadMember(archive_, m, ChiaroMaxBytes, true, text, reason)) {
            reason = name + ": " + reason;
            return SourceStep::Refused;
        }
        out = SourceCurve{};
        if (!ParseChiaroText(text, out, reason)) {
            reason = name + ": " + reason;
            return SourceStep::Refused;
        }
        out.File = path_;
        out.Index = index;
        out.FormatKey = std::string(Key);
        return SourceStep::Curve;
    }

  private:
    std::string path_;
    zip_t* archive_ = nullptr;
    std::vector<Member> members_;
    std::size_t next_ = 0;
};

// A zip whose first curve member begins as a Chiaro export.
bool ArchiveOfExports(const std::string& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) return false;
    const std::vector<Member> members = CurveMembers(archive);
    std::string text, reason;
    const bool fits = !members.empty() &&
                      ReadMember(archive, members.front(), DetectHeadBytes, false, text, reason) &&
                      LooksLikeChiaroText(text);
    zip_discard(archive);
    return fits;
}

// Whether the first member a zip's head names (its local header's name, 30 bytes in) may be an
// export or the folder holding them: only then is the archive looked into.
bool FirstMemberMayBeExport(std::string_view head) {
    if (head.size() < 30) return false;
    const std::size_t length =
        static_cast<unsigned char>(head[26]) |
        (static_cast<std::size_t>(static_cast<unsigned char>(head[27])) << 8);
    if (length == 0 || 30 + length > head.size()) return false;
    const std::string_view name = head.substr(30, length);
    return name.back() == '/' || NameMatches(name, TextPattern);
}

int Detect(std::string_view head, const std::string& path) {
    if (StartsWith(head, ZipMagic))
        return FirstMemberMayBeExport(head) && ArchiveOfExports(path)
                   ? (NameMatches(path, ZipPattern) ? 3 : 2)
                   : 0;
    if (!LooksLikeChiaroText(head)) return 0;
    return NameMatches(path, TextPattern) ? 3 : 2;
}

std::unique_ptr<CurveSource> Open(const std::string& path, std::string& reason) {
    char magic[4] = {};
    {
        std::ifstream in(path, std::ios::binary);
        in.read(magic, sizeof magic);
    }
    if (std::string_view(magic, sizeof magic) == ZipMagic) {
        auto source = std::make_unique<ArchiveSource>();
        if (!source->Open(path, reason)) return nullptr;
        return source;
    }
    return OpenSingleCurveFile(path, Key, ChiaroMaxBytes, "a curve export", ParseChiaroText);
}

} // namespace

bool LooksLikeChiaroText(std::string_view text) {
    std::size_t pos = 0;
    bool device = false;
    while (pos < text.size()) {
        const std::string_view line = NextLine(text, pos);
        if (IsDeviceLine(line)) device = true;
        if (!IsColumnLine(line)) continue;
        if (!device) return false;
        const std::size_t columns = SplitTabs(line).size();
        while (pos < text.size()) {
            const std::size_t start = pos;
            const std::string_view row = NextLine(text, pos);
            if (Trim(row).empty()) continue;
            // A row the text cuts off is not judged.
            if (pos == text.size() && start + row.size() == text.size()) return true;
            return IsRow(row, columns);
        }
        return true;
    }
    return false;
}

namespace {

using Notes = std::map<std::string, std::string, std::less<>>;

// The lines before the column line: the notes ("key<TAB>value" pairs, or one "Key: value"), the
// device line and the columns, each checked by its name and unit at its place. pos and
// lineNumber are left after the column line.
bool ReadChiaroHeader(std::string_view text, std::size_t& pos, std::size_t& lineNumber,
                      Notes& notes, std::vector<std::string_view>& columns, std::string& reason) {
    bool device = false;
    while (pos < text.size()) {
        const std::string_view line = NextLine(text, pos);
        ++lineNumber;
        if (IsColumnLine(line)) {
            columns = SplitTabs(line);
            break;
        }
        if (IsDeviceLine(line)) device = true;
        // "key<TAB>value" pairs, or one "Key: value".
        const std::vector<std::string_view> fields = SplitTabs(line);
        if (fields.size() % 2 == 0) {
            for (std::size_t i = 0; i < fields.size(); i += 2)
                notes.emplace(std::string(Trim(fields[i])), std::string(Trim(fields[i + 1])));
        } else if (fields.size() == 1 && std::count(line.begin(), line.end(), ':') == 1) {
            const std::size_t colon = line.find(':');
            notes.emplace(std::string(Trim(line.substr(0, colon))),
                          std::string(Trim(line.substr(colon + 1))));
        }
    }
    if (!device) {
        reason =
            "not an Optics11 Chiaro export (no \"Device:<TAB>Chiaro\" line before the columns)";
        return false;
    }
    if (columns.empty()) {
        reason = "no column line (\"Time (s)<TAB>Load (uN)<TAB>...\")";
        return false;
    }
    for (std::string_view& c : columns) c = Trim(c);
    // The columns by their place, as every version of the export writes them; each checked by
    // its name and unit.
    const struct {
        std::size_t At;
        std::string_view Name;
        bool Micro; // Name is the start, the unit "N)" with the micro prefix
    } expected[] = {{0, "Time (s)", false},
                    {1, "Load", true},
                    {2, "Indentation (nm)", false},
                    {4, "Piezo (nm)", false}};
    for (const auto& e : expected) {
        const bool fits = e.At < columns.size() && (e.Micro ? MicroUnit(columns[e.At], e.Name, "N)")
                                                            : columns[e.At] == e.Name);
        if (!fits) {
            reason = "the column line does not name " +
                     std::string(e.Micro ? "the load in uN" : e.Name) + " as column " +
                     std::to_string(e.At + 1);
            return false;
        }
    }
    return true;
}

// The rows of numbers after the column line into the curve's columns, in SI units; maxAt is
// left at the first row of the largest load.
bool ReadChiaroRows(std::string_view text, std::size_t pos, std::size_t lineNumber,
                    const std::vector<std::string_view>& columns, SourceCurve& out,
                    std::size_t& maxAt, std::string& reason) {
    // The cantilever's deflection (nm), where the column line names it at its place: with the
    // piezo position it gives the tip's position.
    const bool cantilever = columns[3] == "Cantilever (nm)";

    std::vector<double> row(columns.size());
    maxAt = 0;
    while (pos < text.size()) {
        const std::string_view line = NextLine(text, pos);
        ++lineNumber;
        if (Trim(line).empty()) continue;
        const std::vector<std::string_view> fields = SplitTabs(line);
        if (fields.size() != columns.size()) {
            reason = "line " + std::to_string(lineNumber) + ": " + std::to_string(fields.size()) +
                     " values where the column line names " + std::to_string(columns.size());
            return false;
        }
        for (std::size_t c = 0; c < fields.size(); ++c) {
            if (!ParseNumber(fields[c], row[c])) {
                reason = "line " + std::to_string(lineNumber) + ", column " +
                         std::to_string(c + 1) + ": not a number";
                return false;
            }
            if (!std::isfinite(row[c])) {
                reason = "line " + std::to_string(lineNumber) + ", column " +
                         std::to_string(c + 1) + ": not a finite number";
                return false;
            }
        }
        const double force = row[1] * units::NewtonsPerMicronewton;
        if (!std::isfinite(force)) {
            reason =
                "line " + std::to_string(lineNumber) + ": the load is beyond the range of a double";
            return false;
        }
        if (!out.Deflection.empty() && force > out.Deflection[maxAt]) maxAt = out.Deflection.size();
        out.Time.push_back(row[0]);
        out.Deflection.push_back(force);
        out.HeightMeasured.push_back(-(row[2] * units::MetresPerNanometre));
        out.HeightPiezo.push_back(-(row[4] * units::MetresPerNanometre));
        if (cantilever)
            out.TipPosition.push_back(out.HeightPiezo.back() + row[3] * units::MetresPerNanometre);
    }
    return true;
}

// The metadata of a curve of n rows from the export's notes.
void DescribeChiaroCurve(const Notes& notes, std::size_t n, SourceCurve& out) {
    const auto note = [&](std::string_view key) -> const std::string* {
        auto it = notes.find(key);
        return it == notes.end() || it->second.empty() ? nullptr : &it->second;
    };
    const auto number = [&](auto match) -> std::optional<double> {
        for (const auto& [name, value] : notes) {
            double v = 0;
            if (match(name) && ParseNumber(value, v) && std::isfinite(v)) return v;
        }
        return std::nullopt;
    };
    CurveMetadata& meta = out.Meta;
    // Kept whatever it is: one that no analysis can use is refused above the reader, never
    // replaced silently.
    meta.SpringConstant = number([](std::string_view name) { return name == "k (N/m)"; });
    auto& other = meta.Other;
    metakey::Put(other, metakey::PointCount, static_cast<std::int64_t>(n));
    metakey::Put(other, metakey::Enum, std::int64_t{0});
    // The profile's piezo speed (um/s) and maximum load (uN), in SI units.
    if (auto v =
            number([](std::string_view name) { return MicroUnit(name, "Piezo speed", "m/s)"); })) {
        metakey::Put(other, metakey::SpeedApproach, *v * units::MetresPerMicrometre);
        metakey::Put(other, metakey::SpeedRetract, *v * units::MetresPerMicrometre);
    }
    metakey::Put(other, metakey::Duration, *std::max_element(out.Time.begin(), out.Time.end()));
    if (auto v = number([](std::string_view name) { return MicroUnit(name, "Max load", "N)"); }))
        metakey::Put(other, metakey::Setpoint, *v * units::NewtonsPerMicronewton);
    if (const std::string* device = note("Device:")) {
        metakey::Put(other, metakey::Instrument, *device);
        metakey::Put(other, metakey::Software, *device);
    }
    if (const std::string* v = note("Software version"))
        metakey::Put(other, metakey::SoftwareVersion, *v);
    if (const std::string* v = note("Date")) metakey::Put(other, metakey::Date, *v);
    if (const std::string* v = note("Time")) metakey::Put(other, metakey::Time, *v);
    metakey::Put(other, metakey::ImagingMode, std::string("force-distance"));
    metakey::Put(other, metakey::FeedbackMode, std::string("contact"));
}

} // namespace

bool ParseChiaroText(std::string_view text, SourceCurve& out, std::string& reason) {
    Notes notes;
    std::size_t pos = 0, lineNumber = 0;
    std::vector<std::string_view> columns;
    if (!ReadChiaroHeader(text, pos, lineNumber, notes, columns, reason)) return false;
    std::size_t maxAt = 0;
    if (!ReadChiaroRows(text, pos, lineNumber, columns, out, maxAt, reason)) return false;
    const std::size_t n = out.Deflection.size();
    if (n == 0) {
        reason = "the table holds no rows of numbers";
        return false;
    }
    out.Unit = DeflectionUnit::Newton;
    // The approach up to the largest load (its first row), the retract after it.
    out.Segment.assign(n, 0);
    std::fill(out.Segment.begin() + static_cast<std::ptrdiff_t>(maxAt + 1), out.Segment.end(), 1);
    DescribeChiaroCurve(notes, n, out);
    return true;
}

FormatEntry ChiaroTextFormat() {
    return {Key, "Optics11 Chiaro text export", {TextPattern, ZipPattern}, Detect, Open};
}

} // namespace quorvex

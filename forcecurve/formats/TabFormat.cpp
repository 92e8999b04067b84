#include "formats/TabFormat.h"

#include "curve/MetadataKeys.h"
#include "formats/QuotedText.h"
#include "formats/SingleCurveFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace quorvex {
namespace {

constexpr std::string_view BeginMetadata = "# BEGIN METADATA";
constexpr std::string_view EndMetadata = "# END METADATA";
constexpr std::array<std::string_view, 7> KnownColumns = {
    TabForce,   TabDeflection, TabHeightMeasured, TabHeightPiezo,
    TabSegment, TabTime,       TabTipPosition};

// The lines of the text without their line ends (LF or CR LF).
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> Split(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string_view::npos ? line.npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

bool ParseDouble(std::string_view field, double& value) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return false;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    return ec == std::errc() && end == field.data() + field.size();
}

bool StartsNumber(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

// The file's metadata into the curve's record: the keys the analysis uses into their fields,
// everything else kept in order.
void TakeMetadata(const nlohmann::ordered_json& object, CurveMetadata& meta) {
    auto number = [](const nlohmann::ordered_json& v) -> std::optional<double> {
        if (v.is_number()) return v.get<double>();
        return std::nullopt;
    };
    auto integer = [](const nlohmann::ordered_json& v) -> std::optional<std::int64_t> {
        if (v.is_number_integer()) return v.get<std::int64_t>();
        if (v.is_number_float()) {
            const double d = v.get<double>();
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
                return static_cast<std::int64_t>(d);
        }
        return std::nullopt;
    };
    for (const auto& [key, value] : object.items()) {
        const auto* real = metakey::FindField(metakey::RealFields, key);
        const auto* whole = metakey::FindField(metakey::IntegerFields, key);
        if (real && number(value)) {
            meta.*(real->Field) = number(value);
        } else if (whole && integer(value)) {
            meta.*(whole->Field) = integer(value);
        } else if (key == metakey::ImagingMode && value.is_string()) {
            meta.Modality = value.get<std::string>();
            metakey::Put(meta.Other, metakey::ImagingMode, value.get<std::string>());
        } else if (value.is_number_integer()) {
            metakey::Keep(meta.Other, key, value.get<std::int64_t>());
        } else if (value.is_number()) {
            metakey::Keep(meta.Other, key, value.get<double>());
        } else if (value.is_string()) {
            metakey::Keep(meta.Other, key, value.get<std::string>());
        } else if (value.is_boolean()) {
            metakey::Keep(meta.Other, key, std::int64_t{value.get<bool>() ? 1 : 0});
        } else if (!value.is_null()) {
            metakey::Keep(meta.Other, key, value.dump());
        }
    }
}

class TabSource : public CurveSource {
  public:
    explicit TabSource(std::string path) : path_(std::move(path)) {}
    long long CurveCount() const override { return 1; }
    // A row per point: the file's lines bound its points.
    std::optional<std::uint64_t> NextPointCount() override {
        return done_ ? std::nullopt : CountTextLines(path_);
    }
    SourceStep Next(SourceCurve& out, std::string& reason) override {
        if (done_) return SourceStep::End;
        done_ = true;
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            reason = "cannot be opened";
            return SourceStep::Refused;
        }
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (in.bad()) {
            reason = "a read error";
            return SourceStep::Refused;
        }
        if (!ReadTabText(text, out, reason)) return SourceStep::Refused;
        out.File = path_;
        return SourceStep::Curve;
    }

  private:
    std::string path_;
    bool done_ = false;
};

// The comment block ahead of the data: the metadata's JSON and the header line's names.
struct CommentBlock {
    std::string Json;
    bool InMetadata = false, HadMetadata = false;
    std::vector<std::string_view> Names;
    std::string_view JoinedRow; // the first row, where it stands on the header's line
};

// One version of the writer put the first row on the header's line: a name that runs on into a
// number, the rest of the line being the row. Cuts the names at that field and returns the row.
std::string_view SplitJoinedRow(std::string_view content, std::vector<std::string_view>& names) {
    std::string_view joinedRow;
    for (std::size_t k = 0; k < names.size() && joinedRow.empty(); ++k) {
        const std::string_view field = names[k];
        if (std::find(KnownColumns.begin(), KnownColumns.end(), field) != KnownColumns.end())
            continue;
        for (std::string_view known : KnownColumns) {
            if (field.size() > known.size() && field.substr(0, known.size()) == known &&
                StartsNumber(field[known.size()])) {
                const auto rowStart =
                    static_cast<std::size_t>(field.data() - content.data()) + known.size();
                joinedRow = content.substr(rowStart);
                names.resize(k + 1);
                names[k] = known;
                break;
            }
        }
    }
    return joinedRow;
}

// The comment block: metadata, then the header line. Leaves at on the line after the header.
CommentBlock ReadCommentBlock(const std::vector<std::string_view>& lines, std::size_t& at) {
    CommentBlock block;
    for (; at < lines.size(); ++at) {
        const std::string_view line = lines[at];
        if (line.empty() || line.front() != '#') break;
        if (line == BeginMetadata) {
            block.InMetadata = true;
            continue;
        }
        if (line == EndMetadata) {
            block.InMetadata = false;
            block.HadMetadata = true;
            continue;
        }
        std::string_view content = line.substr(1);
        if (!content.empty() && content.front() == ' ') content.remove_prefix(1);
        if (block.InMetadata) {
            block.Json.append(content);
            block.Json += '\n';
            continue;
        }
        if (content.find('\t') == std::string_view::npos &&
            std::find(KnownColumns.begin(), KnownColumns.end(), content) == KnownColumns.end())
            continue; // a comment (the writer's name, an empty "#" line)
        block.Names = Split(content);
        block.JoinedRow = SplitJoinedRow(content, block.Names);
        ++at;
        break;
    }
    return block;
}

// The metadata block's JSON object into the curve's metadata.
bool ReadMetadataBlock(const CommentBlock& block, CurveMetadata& meta, std::string& reason) {
    if (block.InMetadata) {
        reason = "the metadata block has no \"# END METADATA\" line";
        return false;
    }
    if (!block.HadMetadata) return true;
    nlohmann::ordered_json object;
    try {
        object = nlohmann::ordered_json::parse(block.Json);
    } catch (const nlohmann::json::exception& e) {
        reason = std::string("the metadata is not valid JSON: ") + e.what();
        return false;
    }
    if (!object.is_object()) {
        reason = "the metadata is not a JSON object";
        return false;
    }
    TakeMetadata(object, meta);
    return true;
}

constexpr std::size_t None = static_cast<std::size_t>(-1);

// Which field feeds which column; None for a column the file lacks.
struct ColumnFields {
    std::size_t Force = None, Deflection = None, Measured = None, Piezo = None, Segment = None,
                Time = None, Tip = None;
};

bool AssignColumns(const std::vector<std::string_view>& names, ColumnFields& fields,
                   std::string& reason) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::size_t* slot = names[k] == TabForce            ? &fields.Force
                            : names[k] == TabDeflection     ? &fields.Deflection
                            : names[k] == TabHeightMeasured ? &fields.Measured
                            : names[k] == TabHeightPiezo    ? &fields.Piezo
                            : names[k] == TabSegment        ? &fields.Segment
                            : names[k] == TabTime           ? &fields.Time
                            : names[k] == TabTipPosition    ? &fields.Tip
                                                            : nullptr;
        if (slot == nullptr) continue;
        if (*slot != None) {
            reason = "the header names the column \"" + QuotedText(names[k]) + "\" twice";
            return false;
        }
        *slot = k;
    }
    if (fields.Force == None && fields.Deflection == None) {
        reason = "no force column";
        return false;
    }
    if (fields.Measured == None && fields.Piezo == None) {
        reason = "no height column (\"height (piezo)\" or \"height (measured)\")";
        return false;
    }
    if (fields.Segment == None) {
        reason = "no segment column";
        return false;
    }
    return true;
}

// The data rows into the curve's columns, one row at a time.
class RowReader {
  public:
    RowReader(const std::vector<std::string_view>& names, const ColumnFields& columns,
              SourceCurve& curve, std::string& reason)
        : names_(names), columns_(columns), curve_(curve), reason_(reason),
          deflectionField_(columns.Force != None ? columns.Force : columns.Deflection) {}

    bool TakeRow(std::string_view line, std::size_t lineNumber) {
        const std::vector<std::string_view> fields = Split(line);
        const std::string where = "line " + std::to_string(lineNumber);
        if (fields.size() != names_.size()) {
            reason_ = where + ": " + std::to_string(fields.size()) +
                      " fields where the header names " + std::to_string(names_.size());
            return false;
        }
        if (!Number(fields, where, deflectionField_, curve_.Deflection)) return false;
        if (columns_.Measured != None &&
            !Number(fields, where, columns_.Measured, curve_.HeightMeasured))
            return false;
        if (columns_.Piezo != None && !Number(fields, where, columns_.Piezo, curve_.HeightPiezo))
            return false;
        if (columns_.Time != None && !Number(fields, where, columns_.Time, curve_.Time))
            return false;
        if (columns_.Tip != None) TipPosition(fields[columns_.Tip]);
        if (!Segment(fields[columns_.Segment], where)) return false;
        ++rows_;
        return true;
    }
    std::size_t Rows() const { return rows_; }

  private:
    // The tip position is kept for the export only: a field that is no finite number leaves the
    // column out, and the curve is read all the same.
    void TipPosition(std::string_view field) {
        if (tipDropped_) return;
        double value = 0;
        if (ParseDouble(field, value) && std::isfinite(value)) {
            curve_.TipPosition.push_back(value);
            return;
        }
        tipDropped_ = true;
        curve_.TipPosition.clear();
        curve_.TipPosition.shrink_to_fit();
    }
    bool Number(const std::vector<std::string_view>& fields, const std::string& where,
                std::size_t k, std::vector<double>& column) {
        double value = 0;
        if (!ParseDouble(fields[k], value)) {
            reason_ = where + ", " + std::string(names_[k]) + ": \"" + QuotedText(fields[k]) +
                      "\" is not a number";
            return false;
        }
        if (!std::isfinite(value)) {
            reason_ = where + ", " + std::string(names_[k]) + ": \"" + QuotedText(fields[k]) +
                      "\" is not a finite number";
            return false;
        }
        column.push_back(value);
        return true;
    }
    bool Segment(std::string_view s, const std::string& where) {
        double value = 0;
        if (s == "False" || s == "false") {
            curve_.Segment.push_back(0);
        } else if (s == "True" || s == "true") {
            curve_.Segment.push_back(1);
        } else if (ParseDouble(s, value) && value >= 0 && value <= 255 &&
                   value == std::floor(value)) {
            curve_.Segment.push_back(static_cast<std::uint8_t>(value));
        } else {
            reason_ = where + ", segment: \"" + QuotedText(s) + "\" is not a segment number";
            return false;
        }
        return true;
    }

    const std::vector<std::string_view>& names_;
    const ColumnFields& columns_;
    SourceCurve& curve_;
    std::string& reason_;
    const std::size_t deflectionField_;
    std::size_t rows_ = 0;
    bool tipDropped_ = false;
};

// The rows after the header, from line at on; comment lines are passed over and blank lines may
// only end the file.
bool ReadRows(const std::vector<std::string_view>& lines, std::size_t at, RowReader& reader,
              std::string& reason) {
    for (; at < lines.size(); ++at) {
        const std::string_view line = lines[at];
        if (line.empty()) {
            std::size_t rest = at;
            while (rest < lines.size() && lines[rest].empty()) ++rest;
            if (rest == lines.size()) break;
            reason = "line " + std::to_string(at + 1) + ": a blank line within the data";
            return false;
        }
        if (line.front() == '#') continue;
        if (!reader.TakeRow(line, at + 1)) return false;
    }
    return true;
}

} // namespace

bool ReadTabText(std::string_view text, SourceCurve& out, std::string& reason) {
    SourceCurve curve;
    curve.FormatKey = "tab";
    const std::vector<std::string_view> lines = Lines(text);
    std::size_t at = 0;
    const CommentBlock block = ReadCommentBlock(lines, at);
    if (!ReadMetadataBlock(block, curve.Meta, reason)) return false;
    if (block.Names.empty()) {
        reason = "no header line (\"# \" and the tab-separated column names)";
        return false;
    }
    ColumnFields columns;
    if (!AssignColumns(block.Names, columns, reason)) return false;
    // A legacy curve exported by us carries its deflection in the file's own unit.
    if (columns.Force == None) curve.Unit = DeflectionUnit::FileUnit;

    RowReader reader(block.Names, columns, curve, reason);
    if (!block.JoinedRow.empty() && !reader.TakeRow(block.JoinedRow, at)) return false;
    if (!ReadRows(lines, at, reader, reason)) return false;
    if (reader.Rows() == 0) {
        reason = "no data rows";
        return false;
    }
    // A curve of an approach only is read as it is; whether it can be analysed is decided where
    // it is mapped for the analysis.
    out = std::move(curve);
    return true;
}

FormatEntry TabFormat() {
    return {"tab",
            "Tab-separated curves",
            {"*.tab"},
            [](std::string_view head, const std::string& path) {
                const bool name = NameMatches(path, "*.tab");
                const bool content = head.find(BeginMetadata) != std::string_view::npos ||
                                     (head.substr(0, 2) == "# " &&
                                      head.find("\theight (") != std::string_view::npos);
                // The name alone scores 1, and so still wins over the legacy text fallback.
                return (content ? 2 : 0) + (name ? 1 : 0);
            },
            [](const std::string& path, std::string&) -> std::unique_ptr<CurveSource> {
                return std::make_unique<TabSource>(path);
            }};
}

} // namespace quorvex

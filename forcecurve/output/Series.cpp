#include "output/Series.h"

#include "curve/NumberFormat.h"
#include "fits/Quality.h"
#include "numeric/Stats.h"
#include "output/ResultsTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace quorvex {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A whole cell as a number; NaN for an empty cell, nullopt for one that is not a number.
std::optional<double> ParseCell(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return NotANumber;
    double value = 0;
    if (ParseNumberPrefix(text, value) != text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Lines of a text, with their ends (CR LF or LF) removed.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> SplitCommas(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    return fields;
}

std::optional<SeriesRow> ParseLogLine(std::string_view line) {
    const std::vector<std::string_view> f = SplitCommas(line);
    if (f.size() < 6) return std::nullopt;
    SeriesRow row;
    double* targets[4] = {&row.S, &row.Fad, &row.Findent, &row.SpringConstant};
    for (int i = 0; i < 4; ++i) {
        const std::optional<double> v = ParseCell(f[i]);
        if (!v || Trim(f[i]).empty()) return std::nullopt;
        *targets[i] = *v;
    }
    const std::optional<std::int64_t> points = ParseInteger(f.back());
    if (!points) return std::nullopt;
    row.Points = *points;
    // The name sits between the fourth comma and the last one, commas and all.
    const std::size_t start = static_cast<std::size_t>(f[4].data() - line.data());
    const std::size_t end = static_cast<std::size_t>(f.back().data() - line.data()) - 1;
    row.File = std::string(line.substr(start, end - start));
    row.Method = "";
    return row;
}

// RFC 4180 records: fields separated by commas, records by CR LF or LF; a quoted field may hold
// commas, line breaks and doubled quotes. Returns false at an unterminated quote.
struct CsvRecord {
    std::vector<std::string> Fields;
    std::size_t Line = 0; // where it starts, from 1
};

bool ParseCsv(std::string_view text, std::vector<CsvRecord>& records, std::string& error) {
    std::size_t i = 0, line = 1;
    while (i < text.size()) {
        CsvRecord record;
        record.Line = line;
        std::string field;
        bool inQuotes = false, quoted = false, endOfRecord = false;
        while (!endOfRecord) {
            if (i >= text.size()) {
                if (inQuotes) {
                    error =
                        "line " + std::to_string(record.Line) + ": a quoted field is not closed";
                    return false;
                }
                record.Fields.push_back(std::move(field));
                break;
            }
            const char c = text[i++];
            if (inQuotes) {
                if (c == '"') {
                    if (i < text.size() && text[i] == '"') {
                        field += '"';
                        ++i;
                    } else {
                        inQuotes = false;
                    }
                } else {
                    if (c == '\n') ++line;
                    field += c;
                }
            } else if (c == '"' && !quoted && field.empty()) {
                inQuotes = quoted = true;
            } else if (c == ',') {
                record.Fields.push_back(std::move(field));
                field.clear();
                quoted = false;
            } else if (c == '\n' || (c == '\r' && i < text.size() && text[i] == '\n')) {
                if (c == '\r') ++i;
                ++line;
                record.Fields.push_back(std::move(field));
                endOfRecord = true;
            } else {
                field += c;
            }
        }
        // A blank line is no record.
        if (!(record.Fields.size() == 1 && record.Fields[0].empty()))
            records.push_back(std::move(record));
    }
    return true;
}

std::string_view SkipBom(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

std::string Number(double v) {
    return std::isfinite(v) ? FormatG(v) : std::string("-");
}

// The indentation fits of the rows, when they have any: their counts by status and E over the
// ok ones.
template <typename Quantity>
void AppendIndentationSummary(std::string& out, std::span<const SeriesRow> rows,
                              const Quantity& quantity) {
    const IndentationStatistics s = ComputeIndentationStatistics(rows);
    if (s.Fitted == 0) return;
    out += "  indentation " + std::to_string(s.Fitted) + ": ok " + std::to_string(s.Ok) +
           ", flagged " + std::to_string(s.Flagged) + ", refused " + std::to_string(s.Refused) +
           "\n";
    quantity("E (Pa)", s.E);
}

// The viscoelastic fits of the rows, when they have any: their counts by status and E0 and beta
// over the ok and the flagged ones.
template <typename Quantity>
void AppendViscoelasticSummary(std::string& out, std::span<const SeriesRow> rows,
                               const Quantity& quantity) {
    const ViscoelasticStatistics s = ComputeViscoelasticStatistics(rows);
    if (s.Fitted == 0) return;
    out += "  viscoelastic " + std::to_string(s.Fitted) + ": ok " + std::to_string(s.Ok) +
           ", flagged " + std::to_string(s.Flagged) + ", refused " + std::to_string(s.Refused) +
           "\n";
    quantity("E0 (Pa)", s.E0);
    quantity("fluidity beta", s.Beta);
}

void AppendSummary(std::string& out, const std::string& title, std::span<const SeriesRow> rows) {
    const SeriesStatistics s = ComputeStatistics(rows);
    out += title + "\n";
    out += "  curves " + std::to_string(s.Total) + ": usable " + std::to_string(s.Usable) +
           ", flagged " + std::to_string(s.Flagged) + ", refused " + std::to_string(s.Refused) +
           "\n";
    const auto quantity = [&out](const char* name, const QuantitySummary& q) {
        out += std::string("  ") + name + ": n " + std::to_string(q.N) + ", mean " +
               Number(q.Mean) + ", sd " + Number(q.StandardDeviation) + ", median " +
               Number(q.Median) + ", Q1 " + Number(q.LowerQuartile) + ", Q3 " +
               Number(q.UpperQuartile) + "\n";
    };
    quantity("F ad (nN)", s.Fad);
    quantity("S (\xC3\x85)", s.S);
    AppendIndentationSummary(out, rows, quantity);
    AppendViscoelasticSummary(out, rows, quantity);
}

} // namespace

RowClass Classify(const SeriesRow& row) {
    if (!std::isfinite(row.Fad) || !std::isfinite(row.S)) return RowClass::Refused;
    const std::string status = Lower(Trim(row.Status));
    if (status.empty() || status == fits::StatusKey(ResultStatus::Ok))
        return Trim(row.Flags).empty() ? RowClass::Usable : RowClass::Flagged;
    if (status == fits::StatusKey(ResultStatus::Flagged)) return RowClass::Flagged;
    return RowClass::Refused;
}

QuantitySummary Summarise(std::vector<double> values) {
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    QuantitySummary q;
    q.N = values.size();
    if (values.empty()) return q;
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values) sum += v;
    q.Mean = sum / static_cast<double>(q.N);
    if (q.N >= 2) {
        double squares = 0;
        for (double v : values) squares += (v - q.Mean) * (v - q.Mean);
        q.StandardDeviation = std::sqrt(squares / static_cast<double>(q.N - 1));
    }
    q.Median = stats::QuantileOfSorted(values, 0.5);
    q.LowerQuartile = stats::QuantileOfSorted(values, 0.25);
    q.UpperQuartile = stats::QuantileOfSorted(values, 0.75);
    q.Min = values.front();
    q.Max = values.back();
    return q;
}

SeriesStatistics ComputeStatistics(std::span<const SeriesRow> rows) {
    SeriesStatistics s;
    std::vector<double> fad, width;
    for (const SeriesRow& row : rows) {
        ++s.Total;
        switch (Classify(row)) {
        case RowClass::Usable:
            ++s.Usable;
            fad.push_back(row.Fad);
            width.push_back(row.S);
            break;
        case RowClass::Flagged:
            ++s.Flagged;
            break;
        case RowClass::Refused:
            ++s.Refused;
            break;
        }
    }
    s.Fad = Summarise(std::move(fad));
    s.S = Summarise(std::move(width));
    return s;
}

IndentationStatistics ComputeIndentationStatistics(std::span<const SeriesRow> rows) {
    IndentationStatistics s;
    std::vector<double> e;
    for (const SeriesRow& row : rows) {
        if (row.IndentStatus.empty()) continue;
        ++s.Fitted;
        if (row.IndentStatus == fits::StatusKey(ResultStatus::Ok)) {
            ++s.Ok;
            e.push_back(row.E);
        } else if (row.IndentStatus.starts_with(fits::StatusKey(ResultStatus::Flagged))) {
            ++s.Flagged;
        } else {
            ++s.Refused;
        }
    }
    s.E = Summarise(std::move(e));
    return s;
}

ViscoelasticStatistics ComputeViscoelasticStatistics(std::span<const SeriesRow> rows) {
    ViscoelasticStatistics s;
    std::vector<double> e0, beta;
    for (const SeriesRow& row : rows) {
        if (row.ViscoStatus.empty()) continue;
        ++s.Fitted;
        const bool ok = row.ViscoStatus == fits::StatusKey(ResultStatus::Ok);
        const bool flagged = row.ViscoStatus.starts_with(fits::StatusKey(ResultStatus::Flagged));
        if (ok || flagged) {
            e0.push_back(row.E0);
            beta.push_back(row.Beta);
        }
        if (ok) {
            ++s.Ok;
        } else if (flagged) {
            ++s.Flagged;
        } else {
            ++s.Refused;
        }
    }
    s.E0 = Summarise(std::move(e0));
    s.Beta = Summarise(std::move(beta));
    return s;
}

std::vector<double> UsableFad(std::span<const SeriesRow> rows) {
    std::vector<double> values;
    for (const SeriesRow& row : rows)
        if (Classify(row) == RowClass::Usable) values.push_back(row.Fad);
    return values;
}

std::size_t SuggestedBinCount(std::span<const double> values) {
    std::vector<double> v(values.begin(), values.end());
    std::erase_if(v, [](double x) { return !std::isfinite(x); });
    if (v.size() < 2) return 1;
    std::sort(v.begin(), v.end());
    const double n = static_cast<double>(v.size());
    const double sturges = std::ceil(std::log2(n)) + 1;
    const double iqr = stats::QuantileOfSorted(v, 0.75) - stats::QuantileOfSorted(v, 0.25);
    const double range = v.back() - v.front();
    double bins = sturges;
    if (iqr > 0 && range > 0) {
        const double width = 2 * iqr / std::cbrt(n);
        const double fd = std::ceil(range / width);
        if (std::isfinite(fd) && fd >= 1) bins = fd;
    }
    return static_cast<std::size_t>(std::clamp(bins, 1.0, static_cast<double>(MaxBinCount)));
}

Histogram MakeHistogram(std::span<const double> values, std::size_t binCount) {
    binCount = std::clamp<std::size_t>(binCount, 1, MaxBinCount);
    Histogram h;
    h.Counts.assign(binCount, 0);
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (double v : values)
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    if (low > high) return h; // no finite values: 0..1, all bins empty
    if (!(high - low > 0) || !std::isfinite(high - low)) {
        low -= 0.5;
        high += 0.5;
    }
    h.Low = low;
    h.High = high;
    const double width = (high - low) / static_cast<double>(binCount);
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        auto bin = static_cast<std::size_t>(std::max(0.0, std::floor((v - low) / width)));
        if (bin >= binCount) bin = binCount - 1;
        ++h.Counts[bin];
    }
    return h;
}

// Every quantity a map shows is a number column of the results table, by its header.
constexpr bool MapColumnsAreTableNumbers() {
    for (const MapColumn& m : MapColumns) {
        bool found = false;
        for (const output::ResultsColumn& c : output::ResultsColumns)
            found = found || (c.Header == m.Header && c.Format == output::ColumnFormat::Number);
        if (!found) return false;
    }
    return true;
}
static_assert(MapColumnsAreTableNumbers());

SeriesTable ReadLegacyLog(std::string_view text) {
    SeriesTable table;
    table.Ok = true;
    const std::vector<std::string_view> lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Trim(lines[i]).empty()) continue;
        if (std::optional<SeriesRow> row = ParseLogLine(lines[i])) {
            table.Rows.push_back(std::move(*row));
        } else if (i >= 2) {
            table.Problems.push_back("line " + std::to_string(i + 1) +
                                     ": not a result line, left out");
        }
    }
    return table;
}

namespace {

using ColumnIndex = std::map<std::string, std::size_t, std::less<>>;

// The cells of one record of the header's width into row; bad receives the columns that hold
// no number, joined by ", ", and curve the curve's index as written.
void ReadCells(const CsvRecord& rec, const ColumnIndex& column, SeriesRow& row, std::string& bad,
               std::int64_t& curve) {
    using output::HeaderOf;
    using output::IndentationFields;
    using output::ResultsRow;
    constexpr std::string_view FileColumn = HeaderOf<&ResultsRow::File>();
    constexpr std::string_view FadColumn = HeaderOf<&ResultsRow::ForceAdhesion>();
    const auto cell = [&](std::string_view name) -> const std::string* {
        auto it = column.find(name);
        return it == column.end() ? nullptr : &rec.Fields[it->second];
    };
    // The file's name as its bytes: the table writes a name that is not UTF-8 escaped.
    row.File = output::UnescapeBytes(*cell(FileColumn));
    const auto note = [&](std::string_view name) {
        if (!bad.empty()) bad += ", ";
        bad += name;
    };
    // An empty cell is an absent value; text that reads as infinite or NaN ("inf", "nan",
    // "1e999") is none the table writes, and is no number here.
    const auto finite = [](const std::string& text) -> std::optional<double> {
        const std::optional<double> v = ParseCell(text);
        if (!v || (!std::isfinite(*v) && !Trim(text).empty())) return std::nullopt;
        return v;
    };
    const auto number = [&](std::string_view name, double& target) {
        if (const std::string* c = cell(name)) {
            if (std::optional<double> v = finite(*c))
                target = *v;
            else
                note(name);
        }
    };
    const auto integer = [&](std::string_view name, auto& target) {
        const std::string* c = cell(name);
        if (!c || Trim(*c).empty()) return;
        if (std::optional<std::int64_t> v = ParseInteger(*c))
            target = *v;
        else
            (bad += bad.empty() ? "" : ", ") += name;
    };
    if (const std::string* c = cell(HeaderOf<&ResultsRow::Method>())) row.Method = *c;
    if (const std::string* c = cell(HeaderOf<&ResultsRow::Status>())) row.Status = *c;
    if (const std::string* c = cell(HeaderOf<&ResultsRow::Flags>())) row.Flags = *c;
    number(FadColumn, row.Fad);
    number(HeaderOf<&ResultsRow::StepWidth>(), row.S);
    number(HeaderOf<&ResultsRow::Sensitivity>(), row.Sensitivity);
    number(HeaderOf<&ResultsRow::SpringConstant>(), row.SpringConstant);
    number(HeaderOf<&ResultsRow::ForceIndent>(), row.Findent);
    number(HeaderOf<&ResultsRow::CalibratedForce>(), row.CalibratedFad);
    if (const std::string* c =
            cell(HeaderOf<&ResultsRow::Indentation, &IndentationFields::Status>()))
        row.IndentStatus = *c;
    number(HeaderOf<&ResultsRow::Indentation, &IndentationFields::E>(), row.E);
    number(HeaderOf<&ResultsRow::Indentation, &IndentationFields::ContactPoint>(),
           row.ContactPoint);
    if (const std::string* c =
            cell(HeaderOf<&ResultsRow::Viscoelastic, &output::ViscoelasticFields::Status>()))
        row.ViscoStatus = *c;
    number(HeaderOf<&ResultsRow::Viscoelastic, &output::ViscoelasticFields::E0>(), row.E0);
    number(HeaderOf<&ResultsRow::Viscoelastic, &output::ViscoelasticFields::Beta>(), row.Beta);
    // Every column a map can show, by its header, as the table gives it (a non-number in one
    // of the columns above is told once, by the lines above).
    for (const MapColumn& c : MapColumns) {
        const std::string header(c.Header);
        if (const std::string* field = cell(header)) {
            const std::optional<double> v = finite(*field);
            if (!v && bad.find(header) == std::string::npos) note(header);
            row.Columns.emplace(header, v.value_or(NotANumber));
        }
    }
    integer(HeaderOf<&ResultsRow::Curve>(), curve);
    integer(HeaderOf<&ResultsRow::Points>(), row.Points);
    integer(HeaderOf<&ResultsRow::GridX>(), row.GridX);
    integer(HeaderOf<&ResultsRow::GridY>(), row.GridY);
    if (curve < 0) note(HeaderOf<&ResultsRow::Curve>());
}

std::string OtherReasons(const SeriesRow& row) {
    using output::HeaderOf;
    using output::ResultsRow;
    // Why the row is left out besides: a negative grid index, a status the table never has.
    std::string other;
    for (const auto& [name, index] : {std::pair{HeaderOf<&ResultsRow::GridX>(), row.GridX},
                                      std::pair{HeaderOf<&ResultsRow::GridY>(), row.GridY}})
        if (index && *index < 0)
            other += "; " + std::string(name) + " " + std::to_string(*index) + " is no grid index";
    const std::string status = Lower(Trim(row.Status));
    if (!status.empty() && status != fits::StatusKey(ResultStatus::Ok) &&
        status != fits::StatusKey(ResultStatus::Flagged) &&
        status != fits::StatusKey(ResultStatus::Refused))
        other += "; the status \"" +
                 (row.Status.size() > 40 ? row.Status.substr(0, 40) + "..." : row.Status) +
                 "\" is none of ok, flagged, refused";
    return other;
}

} // namespace

SeriesTable ReadResultsTable(std::string_view text) {
    SeriesTable table;
    std::vector<CsvRecord> records;
    std::string error;
    const bool complete = ParseCsv(SkipBom(text), records, error);
    if (!complete) table.Problems.push_back(error + "; the rest of the file is left out");
    if (records.empty()) {
        table.Error = "the file holds no header line";
        return table;
    }
    using output::HeaderOf;
    using output::ResultsRow;
    constexpr std::string_view FileColumn = HeaderOf<&ResultsRow::File>();
    constexpr std::string_view FadColumn = HeaderOf<&ResultsRow::ForceAdhesion>();
    ColumnIndex column;
    const std::vector<std::string>& header = records[0].Fields;
    for (std::size_t i = 0; i < header.size(); ++i) column.emplace(std::string(Trim(header[i])), i);
    for (std::string_view required : {FileColumn, FadColumn})
        if (column.find(required) == column.end()) {
            table.Error = "the header has no \"" + std::string(required) + "\" column";
            return table;
        }
    table.Ok = true;
    // A record with an unterminated quote is incomplete and was not kept.
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& rec = records[r];
        const std::string where = "line " + std::to_string(rec.Line) + ": ";
        if (rec.Fields.size() != header.size()) {
            table.Problems.push_back(where + std::to_string(rec.Fields.size()) +
                                     " fields where the header has " +
                                     std::to_string(header.size()) + ", left out");
            continue;
        }
        SeriesRow row;
        std::string bad; // the columns that hold no number, joined by ", "
        std::int64_t curve = 0;
        ReadCells(rec, column, row, bad, curve);
        const std::string other = OtherReasons(row);
        if (!bad.empty() || !other.empty()) {
            const std::string why =
                bad.empty() ? other.substr(2) : "not a number in " + bad + other;
            table.Problems.push_back(where + why + ", left out");
            continue;
        }
        row.Curve = static_cast<std::size_t>(curve);
        table.Rows.push_back(std::move(row));
    }
    return table;
}

SeriesTable ReadSeriesText(std::string_view text) {
    const std::string_view body = SkipBom(text);
    const std::string_view first = body.substr(0, body.find('\n'));
    using output::HeaderOf;
    using output::ResultsRow;
    if (first.find(HeaderOf<&ResultsRow::ForceAdhesion>()) != std::string_view::npos &&
        first.starts_with(HeaderOf<&ResultsRow::File>()))
        return ReadResultsTable(text);
    SeriesTable table = ReadLegacyLog(text);
    std::string_view title = first;
    if (!title.empty() && title.back() == '\r') title.remove_suffix(1);
    if (table.Rows.empty() && title != "Quorvex log file") {
        table.Ok = false;
        table.Error = "neither a results table nor a result log with result lines";
    }
    return table;
}

SeriesTable ReadSeriesFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SeriesTable table;
        table.Error = "cannot open " + path;
        return table;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        SeriesTable table;
        table.Error = "cannot read " + path;
        return table;
    }
    return ReadSeriesText(bytes.str());
}

std::vector<std::string> FilesOf(std::span<const SeriesRow> rows) {
    std::vector<std::string> files;
    for (const SeriesRow& row : rows)
        if (std::find(files.begin(), files.end(), row.File) == files.end())
            files.push_back(row.File);
    return files;
}

std::string FormatSeriesSummary(std::span<const SeriesRow> rows) {
    std::string out;
    const std::vector<std::string> files = FilesOf(rows);
    for (const std::string& file : files) {
        std::vector<SeriesRow> own;
        for (const SeriesRow& row : rows)
            if (row.File == file) own.push_back(row);
        AppendSummary(out, "file " + file, own);
    }
    AppendSummary(out, "all files (" + std::to_string(files.size()) + ")", rows);
    return out;
}

const MapColumn& MapColumnOf(MapQuantity q) {
    const auto i = static_cast<std::size_t>(q);
    return MapColumns[i < MapColumnCount ? i : 0];
}

bool MapQuantityByKey(std::string_view key, MapQuantity& q) {
    for (std::size_t i = 0; i < MapColumnCount; ++i)
        if (MapColumns[i].Key == key) {
            q = static_cast<MapQuantity>(i);
            return true;
        }
    return false;
}

std::string MapKeys(std::string_view separator) {
    std::string keys;
    for (const MapColumn& c : MapColumns) {
        if (!keys.empty()) keys += separator;
        keys += c.Key;
    }
    return keys;
}

std::string MapQuantityName(MapQuantity q) {
    std::string_view header = MapColumnOf(q).Header;
    if (header.ends_with(")")) {
        const std::size_t open = header.rfind(" (");
        if (open != std::string_view::npos) header = header.substr(0, open);
    }
    return std::string(header);
}

std::string MapQuantityUnit(MapQuantity q) {
    return std::string(MapColumnOf(q).Unit);
}

namespace {

// The row's own field for each line of MapColumns, found by its header once; null for a column
// only a results table gives.
using RowField = double SeriesRow::*;
const std::array<RowField, MapColumnCount>& RowFields() {
    static const std::array<RowField, MapColumnCount> fields = [] {
        using output::HeaderOf;
        using output::IndentationFields;
        using output::ResultsRow;
        const std::pair<std::string_view, RowField> known[] = {
            {HeaderOf<&ResultsRow::ForceAdhesion>(), &SeriesRow::Fad},
            {HeaderOf<&ResultsRow::StepWidth>(), &SeriesRow::S},
            {HeaderOf<&ResultsRow::Sensitivity>(), &SeriesRow::Sensitivity},
            {HeaderOf<&ResultsRow::SpringConstant>(), &SeriesRow::SpringConstant},
            {HeaderOf<&ResultsRow::ForceIndent>(), &SeriesRow::Findent},
            {HeaderOf<&ResultsRow::CalibratedForce>(), &SeriesRow::CalibratedFad},
            {HeaderOf<&ResultsRow::Indentation, &IndentationFields::E>(), &SeriesRow::E},
            {HeaderOf<&ResultsRow::Indentation, &IndentationFields::ContactPoint>(),
             &SeriesRow::ContactPoint},
            {HeaderOf<&ResultsRow::Viscoelastic, &output::ViscoelasticFields::E0>(),
             &SeriesRow::E0},
            {HeaderOf<&ResultsRow::Viscoelastic, &output::ViscoelasticFields::Beta>(),
             &SeriesRow::Beta},
        };
        std::array<RowField, MapColumnCount> out{};
        for (std::size_t i = 0; i < MapColumnCount; ++i)
            for (const auto& [header, field] : known)
                if (MapColumns[i].Header == header) out[i] = field;
        return out;
    }();
    return fields;
}

} // namespace

double ColumnValue(const SeriesRow& row, MapQuantity q) {
    const auto i = static_cast<std::size_t>(q);
    if (i >= MapColumnCount) return NotANumber;
    if (!row.Columns.empty()) {
        const auto it = row.Columns.find(MapColumns[i].Header);
        if (it != row.Columns.end()) return it->second;
    }
    const RowField field = RowFields()[i];
    return field ? row.*field : NotANumber;
}

double MapGrid::Value(int x, int y, MapQuantity q) const {
    if (x < 0 || y < 0 || x >= Columns || y >= Rows) return NotANumber;
    const MapCell& cell = At(x, y);
    const auto i = static_cast<std::size_t>(q);
    if (i >= MapColumnCount) return NotANumber;
    return HasResult(x, y, q) ? cell.Values[i] : NotANumber;
}

bool MapGrid::HasResult(int x, int y, MapQuantity q) const {
    if (x < 0 || y < 0 || x >= Columns || y >= Rows) return false;
    const MapCell& cell = At(x, y);
    const auto i = static_cast<std::size_t>(q);
    if (i >= MapColumnCount) return false;
    // The indentation fit has its own status, whatever the retract's fit gave.
    if (MapColumns[i].Viscoelastic) return cell.ViscoUsable || cell.ViscoFlagged;
    return MapColumns[i].Indentation ? cell.IndentUsable || cell.IndentFlagged
                                     : cell.Usable || cell.Flagged;
}

bool MapGrid::Marked(int x, int y, MapQuantity q) const {
    if (x < 0 || y < 0 || x >= Columns || y >= Rows) return false;
    const MapCell& cell = At(x, y);
    const auto i = static_cast<std::size_t>(q);
    if (i >= MapColumnCount) return false;
    if (MapColumns[i].Viscoelastic) return cell.ViscoFlagged;
    return MapColumns[i].Indentation ? cell.IndentFlagged : cell.Flagged;
}

MapGrid BuildMapGrid(std::span<const SeriesRow> rows, const std::string& file,
                     const MapGeometry& geometry) {
    MapGrid grid;
    grid.File = file;
    std::int64_t columns = 0, lines = 0;
    for (const SeriesRow& row : rows) {
        if (row.File != file || !row.GridX || !row.GridY) continue;
        // Every index counts towards the shape, however large: a map too large to show is
        // refused below with its size, never left out unsaid.
        const auto extent = [](std::int64_t index) {
            return index == std::numeric_limits<std::int64_t>::max() ? index : index + 1;
        };
        if (*row.GridX >= 0 && *row.GridY >= 0) {
            columns = std::max(columns, extent(*row.GridX));
            lines = std::max(lines, extent(*row.GridY));
        }
    }
    if (geometry.Columns && *geometry.Columns > 0) columns = *geometry.Columns;
    if (geometry.Rows && *geometry.Rows > 0) lines = *geometry.Rows;
    if (columns <= 0 || lines <= 0) return grid;
    if (columns > MaxMapCells / lines) {
        grid.Problems.push_back("a map of " + std::to_string(columns) + " x " +
                                std::to_string(lines) + " cells is larger than this program shows");
        return grid;
    }
    grid.Columns = static_cast<int>(columns);
    grid.Rows = static_cast<int>(lines);
    if (geometry.Width && *geometry.Width > 0 && std::isfinite(*geometry.Width))
        grid.Width = *geometry.Width;
    if (geometry.Height && *geometry.Height > 0 && std::isfinite(*geometry.Height))
        grid.Height = *geometry.Height;
    grid.Cells.assign(static_cast<std::size_t>(columns * lines), MapCell{});
    for (const SeriesRow& row : rows) {
        if (row.File != file || !row.GridX || !row.GridY) continue;
        const std::string curve = "curve " + std::to_string(row.Curve);
        const std::int64_t x = *row.GridX, y = *row.GridY;
        if (x < 0 || y < 0 || x >= columns || y >= lines) {
            grid.Problems.push_back(curve + ": grid index (" + std::to_string(x) + ", " +
                                    std::to_string(y) + ") outside the map, left out");
            continue;
        }
        MapCell& cell = grid.Cells[static_cast<std::size_t>(y * columns + x)];
        if (cell.HasCurve) {
            grid.Problems.push_back(curve + ": grid cell (" + std::to_string(x) + ", " +
                                    std::to_string(y) + ") already holds curve " +
                                    std::to_string(cell.CurveIndex) + ", left out");
            continue;
        }
        cell.HasCurve = true;
        cell.CurveIndex = row.Curve;
        for (std::size_t i = 0; i < MapColumnCount; ++i)
            cell.Values[i] = ColumnValue(row, static_cast<MapQuantity>(i));
        const RowClass c = Classify(row);
        cell.Usable = c == RowClass::Usable;
        cell.Flagged = c == RowClass::Flagged;
        // The indentation status: "ok", "flagged: FLAG;...", "refused: REASON" or none.
        cell.IndentUsable = row.IndentStatus == fits::StatusKey(ResultStatus::Ok);
        cell.IndentFlagged = row.IndentStatus.starts_with(fits::StatusKey(ResultStatus::Flagged));
        cell.ViscoUsable = row.ViscoStatus == fits::StatusKey(ResultStatus::Ok);
        cell.ViscoFlagged = row.ViscoStatus.starts_with(fits::StatusKey(ResultStatus::Flagged));
    }
    return grid;
}

} // namespace quorvex

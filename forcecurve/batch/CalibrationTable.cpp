#include "batch/CalibrationTable.h"

#include "curve/NumberFormat.h"
#include "formats/QuotedText.h"

#include <cmath>
#include <fnmatch.h>

namespace quorvex {
namespace {

const char* const FileColumn = "file";
const char* const SpringColumn = "spring constant (N/m)";
const char* const SensitivityColumn = "sensitivity (m/V)";

// Splits the text into records of fields; each record keeps the line it starts on. Returns false
// on a quote left open.
bool SplitRecords(std::string_view text,
                  std::vector<std::pair<std::size_t, std::vector<std::string>>>& records,
                  std::string& problem) {
    std::size_t line = 1, recordLine = 1;
    std::vector<std::string> fields(1);
    bool quoted = false, any = false;
    auto finish = [&] {
        if (any || fields.size() > 1 || !fields[0].empty())
            records.emplace_back(recordLine, fields);
        fields.assign(1, std::string());
        any = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    fields.back() += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == '\n') ++line;
                fields.back() += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // the CR of a CR LF line end
        } else if (c == '\n') {
            finish();
            recordLine = ++line;
        } else {
            fields.back() += c;
        }
    }
    if (quoted) {
        problem = "line " + std::to_string(recordLine) + ": a quoted field is not closed";
        return false;
    }
    finish();
    return true;
}

std::string Trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

} // namespace

bool ParseCalibrationTable(std::string_view text, std::vector<CalibrationRow>& rows,
                           std::string& problem) {
    rows.clear();
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::pair<std::size_t, std::vector<std::string>>> records;
    if (!SplitRecords(text, records, problem)) return false;
    if (records.empty()) {
        problem = "the table is empty (its first line names the columns \"file\", \"" +
                  std::string(SpringColumn) + "\", \"" + SensitivityColumn + "\")";
        return false;
    }
    int file = -1, spring = -1, sensitivity = -1;
    const std::vector<std::string>& header = records.front().second;
    for (std::size_t c = 0; c < header.size(); ++c) {
        const std::string name = Trimmed(header[c]);
        int* column = name == FileColumn          ? &file
                      : name == SpringColumn      ? &spring
                      : name == SensitivityColumn ? &sensitivity
                                                  : nullptr;
        if (column == nullptr) continue;
        if (*column >= 0) {
            problem = "line 1: the column \"" + name + "\" is named twice";
            return false;
        }
        *column = static_cast<int>(c);
    }
    for (const auto& [column, name] :
         {std::pair{file, FileColumn}, {spring, SpringColumn}, {sensitivity, SensitivityColumn}}) {
        if (column < 0) {
            problem = std::string("line 1: no column \"") + name + "\"";
            return false;
        }
    }
    for (std::size_t r = 1; r < records.size(); ++r) {
        const std::size_t line = records[r].first;
        const std::vector<std::string>& fields = records[r].second;
        auto field = [&](int c) {
            return static_cast<std::size_t>(c) < fields.size()
                       ? Trimmed(fields[static_cast<std::size_t>(c)])
                       : std::string();
        };
        CalibrationRow row;
        row.Line = line;
        row.Pattern = field(file);
        if (row.Pattern.empty()) {
            problem = "line " + std::to_string(line) + ": the file field is empty";
            return false;
        }
        auto refuse = [&](const char* name, const std::string& value, const std::string& why) {
            problem = "line " + std::to_string(line) + ": " + name + " \"" + QuotedText(value) +
                      "\" " + why;
            return false;
        };
        if (const std::string value = field(spring); !value.empty()) {
            std::string why;
            row.SpringConstant = ReadSpringConstant(value, why);
            if (!row.SpringConstant) return refuse(SpringColumn, value, why);
        }
        if (const std::string value = field(sensitivity); !value.empty()) {
            double parsed = 0;
            const std::size_t used = ParseNumberPrefix(value, parsed);
            if (used != value.size() || !std::isfinite(parsed) || !(parsed > 0))
                return refuse(SensitivityColumn, value, "is not a positive number");
            row.Sensitivity = parsed;
        }
        rows.push_back(std::move(row));
    }
    return true;
}

const CalibrationRow* MatchCalibration(const std::vector<CalibrationRow>& rows,
                                       const std::string& given, const std::string& absolute) {
    const CalibrationRow* match = nullptr;
    for (const CalibrationRow& row : rows) {
        if (fnmatch(row.Pattern.c_str(), given.c_str(), 0) == 0 ||
            fnmatch(row.Pattern.c_str(), absolute.c_str(), 0) == 0)
            match = &row;
    }
    return match;
}

Calibration CalibrationFor(const Calibration& given, const CalibrationRow* row) {
    Calibration c = given;
    if (row != nullptr) {
        c.ReplaceSpring = row->SpringConstant;
        c.ReplaceSensitivity = row->Sensitivity;
    }
    return c;
}

} // namespace quorvex

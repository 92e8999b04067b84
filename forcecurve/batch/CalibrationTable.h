// The calibration table of --calibration FILE.csv: per file (a path or a shell pattern) the
// spring constant and the sensitivity that replace the file's own.
#pragma once

#include "curve/PhysicalUnits.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct CalibrationRow {
    std::size_t Line = 0;                 // its line in the file, from 1 (the header is line 1)
    std::string Pattern;                  // the file column
    std::optional<double> SpringConstant; // N/m; empty: the file's own is kept
    std::optional<double> Sensitivity;    // m/V; empty: the file's own is kept
};

// The largest calibration table read (its file's size).
inline constexpr std::size_t MaxCalibrationTableBytes = std::size_t{64} << 20;

// Parses the table: UTF-8 text (a leading byte-order mark skipped), lines ending in LF or CR LF,
// fields separated by "," and quoted as RFC 4180 has it (a quoted field may hold commas, quotes
// doubled and line ends). The first line names the columns "file", "spring constant (N/m)" and
// "sensitivity (m/V)" in any order (others are ignored); every further line that is not empty is
// a row. A value may be empty; a spring constant must be one that ReadSpringConstant takes (a
// decimal number within single precision's positive range) and a sensitivity a positive number,
// whole field. Returns false with the problem ("line 3: ...") when the text is
// not such a table.
bool ParseCalibrationTable(std::string_view text, std::vector<CalibrationRow>& rows,
                           std::string& problem);

// The row for a curve file: the last row whose pattern matches (as fnmatch does, a "*" matching
// "/" too) the path as given or its absolute path; nullptr when none does.
const CalibrationRow* MatchCalibration(const std::vector<CalibrationRow>& rows,
                                       const std::string& given, const std::string& absolute);

// The calibration of a curve file: given (the command line's) with the row's values to replace
// the file's.
Calibration CalibrationFor(const Calibration& given, const CalibrationRow* row);

} // namespace quorvex

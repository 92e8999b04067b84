// The result log: one comma-separated line per Log press, after two header lines written only by
// whoever creates the file.
#pragma once

#include "FileWrite.h"
#include "ForceCurve.h"

#include <string>

namespace quorvex {

// The working directory followed by "/afmlog.txt" (no second slash at the root).
std::string DefaultLogFileName();

// The header lines written when the log is created, CR LF ended.
std::string LogHeader();

// One result line, CR LF ended, for the curve read from curveFile.
std::string FormatLogLine(const ForceCurve& curve, const FitResult& result, float springConstant,
                          const std::string& curveFile);

// Appends the line to the log, creating it with its header when it does not exist.
WriteStatus AppendLogLine(const std::string& logFile, const std::string& line);

} // namespace quorvex

// The CSV export of a curve with its fit and results, and the extension rule of Save As.
#pragma once

#include "curve/ForceCurve.h"
#include "output/FileWrite.h"

#include <string>

namespace quorvex {

// The whole export text, CR LF line ends, for the curve read from curveFile.
std::string FormatCsvExport(const ForceCurve& curve, const FitResult& result, float springConstant,
                            const std::string& curveFile);

// Cuts the name before its last "." (anywhere in the path; the whole name when it has none) and
// appends the extension, such as ".csv".
std::string ApplyExtensionRule(const std::string& name, const std::string& extension);

} // namespace quorvex

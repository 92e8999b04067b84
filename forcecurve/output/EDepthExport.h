// The export of E against indentation depth: one row per depth of the grid, each number written
// so that it reads back to the same double.
#pragma once

#include "curve/ForceCurve.h"
#include "fits/EDepth.h"

#include <string>

namespace quorvex {

// The columns of the export, in their order.
inline constexpr const char* EDepthHeader = "indentation (m),E (Pa),E low (Pa),E high (Pa)";

// The whole text of the export of a formed result: the header, then a row per depth, shallowest
// first; a depth whose E could not be formed has its E cells empty.
std::string FormatEDepthExport(const fits::EDepthResult& result);

// The export's file name: the curve file's name with its extension, then ".edepth.csv", or
// ".<index>.edepth.csv" for a curve of a file of several.
std::string EDepthExportName(const ForceCurve& curve);

} // namespace quorvex

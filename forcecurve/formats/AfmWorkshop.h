// AFM Workshop force-distance exports: one curve per .csv file (a header of "Key:<TAB>value"
// lines, then a comma-separated table of extend and retract columns), and force maps as a .zip
// archive of such files, one per grid point, in the order of their names.
#pragma once

#include "formats/Format.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

FormatEntry AfmWorkshopCsvFormat();
FormatEntry AfmWorkshopMapFormat();

// Parses the text of one exported curve into out (columns, segments, metadata; File and Index
// are left to the caller). Returns false with reason set (without the file's name) when the
// text holds no readable force-distance curve.
bool ParseAfmWorkshopCsv(std::string_view text, SourceCurve& out, std::string& reason);

// The largest single export (and map member, uncompressed) the reader accepts.
constexpr std::size_t AfmWorkshopMaxBytes = std::size_t{256} << 20;

} // namespace quorvex

// The tab-separated curve files of the Python AFM tools: a comment block "# BEGIN METADATA" ..
// "# END METADATA" holding a JSON object, a header line "# " + tab-separated column names, then
// one tab-separated row per point. One curve per file.
#pragma once

#include "formats/Format.h"

#include <string>
#include <string_view>

namespace quorvex {

FormatEntry TabFormat();

// Reads the curve from the whole text of a file (for tests and fuzzing). Returns false with
// reason when the text is refused.
bool ReadTabText(std::string_view text, SourceCurve& out, std::string& reason);

// The column names the reader knows (others are kept out of the curve).
inline constexpr std::string_view TabForce = "force";
inline constexpr std::string_view TabDeflection = "deflection"; // a legacy curve's own unit
inline constexpr std::string_view TabHeightMeasured = "height (measured)";
inline constexpr std::string_view TabHeightPiezo = "height (piezo)";
inline constexpr std::string_view TabSegment = "segment";
inline constexpr std::string_view TabTime = "time";
inline constexpr std::string_view TabTipPosition = "tip position";

} // namespace quorvex

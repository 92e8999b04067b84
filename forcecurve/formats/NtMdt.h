// NT-MDT (Nova) text exports of a force curve: rows of three whitespace-separated numbers with a
// decimal comma or point: piezo height (nm), deflection signal on approach and on retraction
// (nA). The file carries no metadata: the deflection is delivered as the detector signal.
#pragma once

#include "formats/Format.h"

#include <string>
#include <string_view>

namespace quorvex {

FormatEntry NtMdtTextFormat();

// Parses the text of one export into out. Returns false with reason set (without the file's
// name) when it holds no readable curve.
bool ParseNtMdtText(std::string_view text, SourceCurve& out, std::string& reason);

// The largest export the reader accepts.
constexpr std::size_t NtMdtMaxBytes = std::size_t{256} << 20;

} // namespace quorvex

// The .tab export: a curve in the tab-separated layout of the Python AFM tools, in SI units, each
// number written so that it reads back to the same double.
#pragma once

#include "curve/ForceCurve.h"

#include <string>

namespace quorvex {

// The whole text of the curve's .tab file. Returns false with reason (and no text) when the
// curve's force in newtons cannot be formed (its Origin.Calibration.Problem). A legacy curve is
// written with its displacement (Angstrom) as metres and its deflection in the file's own unit,
// which the metadata says.
bool FormatTabExport(const ForceCurve& curve, std::string& text, std::string& reason);

// The export's file name: the curve file's name with its extension, then ".tab", or
// ".<index>.tab" for a curve of a file of several.
std::string TabExportName(const ForceCurve& curve);

} // namespace quorvex

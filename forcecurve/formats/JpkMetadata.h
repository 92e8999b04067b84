// A JPK curve's metadata from its headers: the calibration, the place on the map's grid, the
// rates and speeds, the time stamp and the description of the instrument and the experiment.
#pragma once

#include "formats/Format.h"
#include "formats/JpkSegments.h"

#include <string>

namespace quorvex::jpk {

// The curve's metadata into out.Meta (and the setpoint in volts into out when the file has no
// calibration). Where segments differ, the earliest segment's value holds.
void AddJpkMetadata(const CurveLayout& c, const std::string& modality, SourceCurve& out);

} // namespace quorvex::jpk

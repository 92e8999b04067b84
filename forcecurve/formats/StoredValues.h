// The last check of every reader: what a curve holds after the reader's arithmetic (a spring
// constant times a single-precision value, a unit prefix, a sum of durations) is finite. A check
// of the numbers as the file gives them is not enough: 3e38 is finite, times 0.1 N/m is not in
// single precision.
#pragma once

#include "curve/SourceCurve.h"

#include <string>

namespace quorvex {

// True when every value of the curve's columns and its calibration is finite; otherwise false
// with the reason naming the first such value ("point 12 of the deflection column is not a
// finite number after its conversion").
bool StoredValuesFinite(const SourceCurve& curve, std::string& reason);

} // namespace quorvex

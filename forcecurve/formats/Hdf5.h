// HDF5 files of the Python AFM tools: root attributes "software" and "software version", one
// group per curve named by its number ("0", "1", ...) whose attributes are the curve's metadata
// and whose datasets are its columns ("force" in N, "height (measured)" and "height (piezo)" in
// m, "time" in s, "segment" 0/1).
#pragma once

#include "formats/Format.h"

namespace quorvex {

FormatEntry Hdf5CurvesFormat();

// The most points one curve may hold (its columns are read whole).
constexpr unsigned long long Hdf5MaxPoints = 50'000'000ULL;

} // namespace quorvex

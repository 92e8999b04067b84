// The curve file reader: binary instrument files (first byte 0xBA) and text files of three
// columns after a five-line header.
#pragma once

#include "curve/ForceCurve.h"

#include <string>
#include <string_view>

namespace quorvex {

// The legacy formats' limit: a file of more points cannot be read.
constexpr int LegacyMaxPoints = 256;

enum class ReadOutcome {
    Read,      // the columns and PointCount hold a valid curve of 1..256 points
    OpenError, // "File open error": nothing in the curve was touched
    ReadError  // "Cannot read file": columns and PointCount hold what was read
};

struct ReadReport {
    ReadOutcome Outcome = ReadOutcome::Read;
    std::string Reason; // why the file was refused, for the batch mode's messages
};

// Reads the named file into the curve's columns and PointCount. Does not range, fit or touch
// Loaded: the caller finishes the load.
ReadReport ReadCurveFile(const std::string& path, ForceCurve& curve);

// The same over the bytes of a whole file (as the file would read), for tests and fuzzing.
ReadReport ReadCurveData(std::string_view bytes, ForceCurve& curve);

// One 6-byte real, truncated to single precision.
float Real48ToFloat(const unsigned char bytes[6]);

} // namespace quorvex

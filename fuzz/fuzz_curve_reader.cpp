// The curve reader over arbitrary bytes: both formats (a first byte 0xBA selects the binary one).
#include "CurveReader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::ForceCurve curve;
    auto report =
        quorvex::ReadCurveData({reinterpret_cast<const char*>(data), size}, curve);
    if (report.Outcome == quorvex::ReadOutcome::Read) {
        if (curve.PointCount < 1 || curve.PointCount > quorvex::MaxPoints) std::abort();
        quorvex::RangeCurve(curve);
        if (curve.MinIndex < 0 || curve.MinIndex >= curve.PointCount) std::abort();
    }
    return 0;
}

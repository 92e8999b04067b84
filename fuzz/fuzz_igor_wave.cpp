// The Igor binary wave parser over arbitrary bytes (the fuzzer's input is the whole file): no
// read outside the input, and a read curve has consistent columns of finite values.
#include "formats/Igor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::SourceCurve curve;
    std::string reason;
    if (!quorvex::ParseIgorWave({reinterpret_cast<const char*>(data), size}, curve, reason)) {
        if (reason.empty()) std::abort();
        return 0;
    }
    const std::size_t n = curve.Deflection.size();
    if (n == 0 || curve.Segment.size() != n) std::abort();
    if (!curve.HeightPiezo.empty() && curve.HeightPiezo.size() != n) std::abort();
    if (!curve.HeightMeasured.empty() && curve.HeightMeasured.size() != n) std::abort();
    if (curve.HeightPiezo.empty() && curve.HeightMeasured.empty()) std::abort();
    for (double v : curve.Deflection)
        if (!std::isfinite(v)) std::abort();
    return 0;
}

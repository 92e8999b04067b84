// The NT-MDT text parser over arbitrary bytes: a read curve has consistent columns of finite
// values, an approach segment before the retract segment, and a refusal always says why.
#include "formats/NtMdt.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::SourceCurve curve;
    std::string reason;
    if (!quorvex::ParseNtMdtText({reinterpret_cast<const char*>(data), size}, curve, reason)) {
        if (reason.empty()) std::abort();
        return 0;
    }
    const std::size_t n = curve.Deflection.size();
    if (n < 4 || curve.HeightMeasured.size() != n || curve.Segment.size() != n) std::abort();
    if (curve.Segment.front() != 0 || curve.Segment.back() != 1) std::abort();
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(curve.Deflection[i]) || !std::isfinite(curve.HeightMeasured[i]))
            std::abort();
        if (i > 0 && curve.Segment[i] < curve.Segment[i - 1]) std::abort();
    }
    return 0;
}

// The AFM Workshop export parser over arbitrary bytes: a read curve has consistent columns of
// finite values, two segments of equal length, and a refusal always says why.
#include "formats/AfmWorkshop.h"
#include "formats/ClockTime.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::SourceCurve curve;
    std::string reason;
    const bool ok =
        quorvex::ParseAfmWorkshopCsv({reinterpret_cast<const char*>(data), size}, curve, reason);
    if (!ok) {
        if (reason.empty()) std::abort();
        return 0;
    }
    const std::size_t n = curve.Deflection.size();
    if (n == 0 || n % 2 != 0 || curve.HeightMeasured.size() != n || curve.Segment.size() != n)
        std::abort();
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(curve.HeightMeasured[i]) || !std::isfinite(curve.Deflection[i]))
            std::abort();
        if (curve.Segment[i] != (i < n / 2 ? 0 : 1)) std::abort();
    }
    (void)quorvex::NormalizeClockTime({reinterpret_cast<const char*>(data), size < 40 ? size : 40});
    return 0;
}

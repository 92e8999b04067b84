// The Chiaro text parser over arbitrary bytes: a read curve has consistent columns of finite
// values, the approach before the retract ending at the largest load, and a refusal always says
// why. The content test never claims what the parser then cannot find a column line in.
#include "formats/Chiaro.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool looks = quorvex::LooksLikeChiaroText(text);
    quorvex::SourceCurve curve;
    std::string reason;
    if (!quorvex::ParseChiaroText(text, curve, reason)) {
        if (reason.empty()) std::abort();
        if (looks && reason.find("no column line") != std::string::npos) std::abort();
        return 0;
    }
    const std::size_t n = curve.Deflection.size();
    if (n == 0 || curve.HeightMeasured.size() != n || curve.HeightPiezo.size() != n ||
        curve.Time.size() != n || curve.Segment.size() != n ||
        (!curve.TipPosition.empty() && curve.TipPosition.size() != n))
        std::abort();
    if (curve.Segment.front() != 0) std::abort();
    // The approach ends at the first point of the largest load.
    const std::size_t peak = static_cast<std::size_t>(
        std::max_element(curve.Deflection.begin(), curve.Deflection.end()) -
        curve.Deflection.begin());
    if (curve.Segment[peak] != 0 || (peak + 1 < n && curve.Segment[peak + 1] != 1)) std::abort();
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(curve.Deflection[i]) || !std::isfinite(curve.HeightMeasured[i]) ||
            !std::isfinite(curve.HeightPiezo[i]) || !std::isfinite(curve.Time[i]) ||
            (!curve.TipPosition.empty() && !std::isfinite(curve.TipPosition[i])))
            std::abort();
        if (i > 0 && curve.Segment[i] < curve.Segment[i - 1]) std::abort();
    }
    return 0;
}

// The Bruker Nanoscope reader over arbitrary bytes: the header parser and the data reader behind
// the source. A refusal always says why; a curve read has as many values in each column as the
// header's points, finite, the approach before the retract, heights from 0 up the ramp; curve N
// reached by Seek is the one read in order.
#include "formats/Nanoscope.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(const quorvex::SourceCurve& curve, std::size_t index) {
    const std::size_t n = curve.Deflection.size();
    if (n < 2 || curve.Index != index || curve.HeightPiezo.size() != n ||
        curve.Segment.size() != n || (!curve.Time.empty() && curve.Time.size() != n))
        std::abort();
    if (curve.Segment.front() != 0 || curve.Segment.back() != 1) std::abort();
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(curve.Deflection[i]) || !std::isfinite(curve.HeightPiezo[i]) ||
            curve.HeightPiezo[i] < 0 || (!curve.Time.empty() && !std::isfinite(curve.Time[i])))
            std::abort();
        if (i > 0 && curve.Segment[i] < curve.Segment[i - 1]) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string reason;
    auto source = quorvex::OpenNanoscopeBytes(bytes, "fuzz.spm", reason);
    if (!source) {
        if (reason.empty()) std::abort();
        return 0;
    }
    const long long count = source->CurveCount();
    if (count < 1) std::abort();
    std::size_t read = 0;
    quorvex::SourceCurve curve, again;
    for (; read < 64; ++read) {
        reason.clear();
        const quorvex::SourceStep step = source->Next(curve, reason);
        if (step == quorvex::SourceStep::End) break;
        if (step == quorvex::SourceStep::Refused) {
            if (reason.empty()) std::abort();
            continue;
        }
        Check(curve, read);
    }
    if (read < 64 && static_cast<long long>(read) != count) std::abort();
    // The last curve, directly, twice the same.
    const std::size_t last = static_cast<std::size_t>(count - 1);
    if (!source->Seek(last)) std::abort();
    if (source->Next(curve, reason) == quorvex::SourceStep::Curve) {
        Check(curve, last);
        std::string why;
        auto clone = source->Clone(why);
        if (!clone || !clone->Seek(last) || clone->Next(again, why) != quorvex::SourceStep::Curve ||
            again.Deflection != curve.Deflection)
            std::abort();
    }
    if (source->Next(curve, reason) != quorvex::SourceStep::End) std::abort();
    return 0;
}

// The .tab reader over arbitrary bytes, and everything a good read leads to: the mapping, ranging,
// both fits and the .tab export, which must read back to the same doubles.
#include "curve/PhysicalUnits.h"
#include "curve/Ranging.h"
#include "fits/Fits.h"
#include "formats/TabFormat.h"
#include "output/TabExport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool SameColumn(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 8) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quorvex::SourceCurve source;
    std::string reason;
    if (!quorvex::ReadTabText(text, source, reason)) {
        if (reason.empty()) std::abort();
        return 0;
    }
    const quorvex::SourceCurve original = source;
    quorvex::ForceCurve curve;
    quorvex::Calibration given;
    given.SpringConstant = 0.05;
    given.Sensitivity = 5e-8;
    if (!quorvex::MapToAnalysis(std::move(source), given, curve, reason)) return 0;
    quorvex::RangeCurve(curve);
    quorvex::FitResult result;
    quorvex::GradientFit(curve, 0.05f, result);
    quorvex::SimplexFit(curve, 0.05f, result);
    std::string exported;
    if (!quorvex::FormatTabExport(curve, exported, reason)) return 0;
    quorvex::SourceCurve back;
    if (!quorvex::ReadTabText(exported, back, reason)) std::abort();
    if (original.Unit == quorvex::DeflectionUnit::Newton &&
        !SameColumn(back.Deflection, original.Deflection))
        std::abort();
    if (!SameColumn(back.HeightPiezo, original.HeightPiezo) ||
        !SameColumn(back.HeightMeasured, original.HeightMeasured) ||
        !SameColumn(back.TipPosition, original.TipPosition) || back.Segment != original.Segment)
        std::abort();
    return 0;
}

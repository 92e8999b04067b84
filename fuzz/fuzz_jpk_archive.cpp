// A whole JPK archive from arbitrary bytes: opened from memory and read to the end. Every
// curve's columns agree in length, every refusal names the file, and the reading ends; each curve
// is then mapped for the analysis, hold experiments included.
#include "curve/PhysicalUnits.h"
#include "formats/JpkFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string label = "fuzz.jpk-force-map";
    std::string reason;
    auto source = quorvex::OpenJpkBytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                        label, reason);
    if (!source) {
        if (reason.find(label) == std::string::npos) std::abort();
        return 0;
    }
    long long count = source->CurveCount();
    long long seen = 0;
    while (true) {
        quorvex::SourceCurve curve;
        std::string why;
        (void)source->NextPointCount(); // from the members' declared sizes, before the read
        quorvex::SourceStep step = source->Next(curve, why);
        if (step == quorvex::SourceStep::End) break;
        if (++seen > count) std::abort(); // no more curves than the archive said
        if (step == quorvex::SourceStep::Refused) {
            if (why.find(label) == std::string::npos) std::abort();
            continue;
        }
        std::size_t n = curve.Deflection.size();
        if (curve.Segment.size() != n || curve.Time.size() != n) std::abort();
        if (!curve.HeightMeasured.empty() && curve.HeightMeasured.size() != n) std::abort();
        if (!curve.HeightPiezo.empty() && curve.HeightPiezo.size() != n) std::abort();
        if (n > quorvex::JpkMaxCurvePoints) std::abort();
        // Mapped for the analysis as the viscoelastic fit takes it, a hold experiment too.
        quorvex::ForceCurve mapped;
        std::string mappedWhy;
        (void)quorvex::MapToAnalysis(std::move(curve), {}, mapped, mappedWhy, true, true);
    }
    return 0;
}

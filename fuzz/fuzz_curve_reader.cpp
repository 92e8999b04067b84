// The curve reader over arbitrary bytes, both formats (a first byte 0xBA selects the binary one),
// and everything a good read leads to: ranging, both fits, the log line and the CSV export.
#include "CsvExport.h"
#include "CurveReader.h"
#include "Fits.h"
#include "ResultLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvex::ForceCurve curve;
    auto report = quorvex::ReadCurveData({reinterpret_cast<const char*>(data), size}, curve);
    if (curve.PointCount < 0 || curve.PointCount > quorvex::MaxPoints) std::abort();
    if (report.Outcome != quorvex::ReadOutcome::Read) return 0;
    if (curve.PointCount < 1) std::abort();
    quorvex::RangeCurve(curve);
    if (curve.MinIndex < 0 || curve.MinIndex >= curve.PointCount) std::abort();
    quorvex::FitResult result;
    quorvex::GradientFit(curve, 0.06f, result);
    (void)quorvex::FormatLogLine(curve, result, 0.06f, "fuzz.txt");
    (void)quorvex::FormatCsvExport(curve, result, 0.06f, "fuzz.txt");
    // The simplex costs a few hundred evaluations; one in four inputs is enough to cover it.
    if (size % 4 == 0) {
        quorvex::SimplexFit(curve, 0.06f, result);
        (void)quorvex::FormatCsvExport(curve, result, 0.06f, "fuzz.txt");
    }
    return 0;
}

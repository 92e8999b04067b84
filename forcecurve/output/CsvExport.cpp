// The CSV export: a title line, the curve's file name, the column header, one row per point with
// the fitted value of the method that produced the results, then the method and the results.
#include "output/CsvExport.h"

#include "curve/NumberFormat.h"
#include "fits/Fits.h"
#include "fits/Methods.h"
#include "output/ResultLog.h"

#include <algorithm>

namespace quorvex {
namespace {

constexpr const char* LineEnd = "\r\n";

} // namespace

std::string FormatCsvExport(const ForceCurve& curve, const FitResult& result, float springConstant,
                            const std::string& curveFile) {
    // Rows only over a valid point count, so a record left by a refused read writes no garbage.
    const int n = ValidPoints(curve);
    const float* D = curve.Displacement.data();
    const float* R = curve.Retreat.data();
    // The approach value of the same index; a curve whose approach has its own (shorter)
    // displacement column leaves the field empty past its end.
    const std::span<const float> A = ApproachY(curve);

    std::string text = "Quorvex data file";
    text += LineEnd;
    for (char c : curveFile) text += (c == '\r' || c == '\n') ? '?' : c;
    text += LineEnd;
    text += "s,F app,F retreat,F fit";
    text += LineEnd;

    const MethodEntry* method = FindMethod(result.ResultMethod);
    const std::vector<std::string> fit =
        n > 0 && method != nullptr && method->ExportColumn != nullptr
            ? method->ExportColumn(curve, result)
            : std::vector<std::string>{};
    for (int i = 0; i < n; ++i) {
        text += FormatG(D[i]);
        text += ',';
        if (static_cast<std::size_t>(i) < A.size()) text += FormatG(A[i]);
        text += ',';
        text += FormatG(R[i]);
        if (static_cast<std::size_t>(i) < fit.size()) {
            text += ',';
            text += fit[static_cast<std::size_t>(i)];
        }
        text += LineEnd;
    }

    text += method != nullptr ? std::string(method->ExportTitle) : std::string("Manual");
    text += LineEnd;
    text += "Spring(N/m),";
    text += FormatG(springConstant);
    text += LineEnd;
    text += "Sensitivity,";
    text += FormatG(result.Sensitivity);
    text += LineEnd;
    text += "Displacement(\xC5),";
    text += FormatG(result.FsDisplacement);
    text += ",Force(nN),";
    text += FormatG(result.FsForce);
    text += LineEnd;
    text += "Indentation(nN),";
    text += FormatG(LoggedLoadingForce(curve, result, springConstant));
    text += LineEnd;
    return text;
}

std::string ApplyExtensionRule(const std::string& name, const std::string& extension) {
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

} // namespace quorvex

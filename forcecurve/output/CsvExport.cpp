// The CSV export: a title line, the curve's file name, the column header, one row per point with
// the fitted value of the method that produced the results, then the method and the results.
#include "CsvExport.h"

#include "Fits.h"
#include "NumberFormat.h"
#include "ResultLog.h"

#include <algorithm>

namespace quorvex {
namespace {

constexpr const char* LineEnd = "\r\n";

int ClampIndex(int index, int n) {
    return std::clamp(index, 0, n - 1);
}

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

    // The gradient line's two slopes, once, formed in double and kept in single precision; the
    // line's value at each point is formed in double from them and written as it is.
    int s = 0, e = 0;
    float middleSlope = 0, tailSlope = 0;
    if (n > 0 && result.ResultMethod == MethodGradient) {
        s = ClampIndex(result.GradientStart, n);
        e = ClampIndex(result.GradientEnd, n);
        middleSlope =
            RoundToSingle((static_cast<double>(R[e]) - R[s]) / (static_cast<double>(D[e]) - D[s]));
        tailSlope = RoundToSingle((static_cast<double>(R[n - 1]) - R[e]) /
                                  (static_cast<double>(D[n - 1]) - D[e]));
    }
    for (int i = 0; i < n; ++i) {
        const float x = D[i];
        text += FormatG(x);
        text += ',';
        if (static_cast<std::size_t>(i) < A.size()) text += FormatG(A[i]);
        text += ',';
        text += FormatG(R[i]);
        if (result.ResultMethod == MethodSimplex) {
            text += ',';
            text += FormatG(EvaluateContactModel(result, x));
        } else if (result.ResultMethod == MethodGradient) {
            const double u = x;
            double fit;
            if (x < D[s]) {
                fit = (u - D[s]) * result.Sensitivity + R[s];
            } else if (x > D[e]) {
                fit = (u - D[e]) * tailSlope + R[e];
            } else {
                fit = static_cast<double>(middleSlope) * u + R[s] -
                      static_cast<double>(middleSlope) * D[s];
            }
            text += ',';
            text += FormatG(fit);
        }
        text += LineEnd;
    }

    switch (result.ResultMethod) {
    case MethodSimplex:
        text += "Simplex fit";
        break;
    case MethodGradient:
        text += "Gradient fit";
        break;
    default:
        text += "Manual";
        break;
    }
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

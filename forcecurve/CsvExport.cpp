// The CSV export: a title line, the curve's file name, the column header, one row per point with
// the fitted value of the method that produced the results, then the method and the results.
#include "CsvExport.h"

#include "Fits.h"
#include "NumberFormat.h"
#include "ResultLog.h"

#include <algorithm>
#include <cmath>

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
    const bool valid = curve.PointCount >= 1 && curve.PointCount <= MaxPoints;
    const int n = valid ? curve.PointCount : 0;
    const float* D = curve.Displacement;
    const float* R = curve.Retreat;
    const float* A = curve.Approach;

    std::string text = "Quorvex data file";
    text += LineEnd;
    for (char c : curveFile) text += (c == '\r' || c == '\n') ? '?' : c;
    text += LineEnd;
    text += "s,F app,F retreat,F fit";
    text += LineEnd;

    // The gradient line's two slopes, once, formed in double and kept in single precision; the
    // line's value at each point is formed in double from them and written as it is. A segment
    // of no width has no slope and runs flat from its first point: a refused fit leaves both
    // indices at point 0, and its middle segment would otherwise write nan in the first row.
    int s = 0, e = 0;
    float middleSlope = 0, tailSlope = 0;
    if (n > 0 && result.ResultMethod == MethodGradient) {
        s = ClampIndex(result.GradientStart, n);
        e = ClampIndex(result.GradientEnd, n);
        middleSlope =
            RoundToSingle((static_cast<double>(R[e]) - R[s]) / (static_cast<double>(D[e]) - D[s]));
        tailSlope = RoundToSingle((static_cast<double>(R[n - 1]) - R[e]) /
                                  (static_cast<double>(D[n - 1]) - D[e]));
        if (!std::isfinite(middleSlope)) middleSlope = 0;
        if (!std::isfinite(tailSlope)) tailSlope = 0;
    }
    for (int i = 0; i < n; ++i) {
        const float x = D[i];
        text += FormatG(x);
        text += ',';
        text += FormatG(A[i]);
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

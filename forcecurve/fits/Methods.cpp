// The method table: one row per method.
#include "fits/Methods.h"

#include "curve/Measurements.h"
#include "curve/NumberFormat.h"
#include "fits/Fits.h"
#include "fits/Global.h"
#include "fits/Well.h"

#include <algorithm>
#include <cmath>

namespace quorvex {
namespace {

// The simplex line: the contact line from the view's left edge to BreakLow, the middle segment,
// the baseline on to the view's right edge.
FitLine SimplexLine(const ForceCurve& c, const FitResult& r) {
    FitLine line;
    line.X = {c.ViewLeft, r.ContactModel[BreakLow], r.ContactModel[BreakHigh], c.ViewRight};
    line.Y = {EvaluateContactModel(r, c.ViewLeft), r.ContactModel[LevelLow],
              r.ContactModel[LevelHigh], EvaluateContactModel(r, c.ViewRight)};
    line.Truncate = true;
    return line;
}

std::vector<std::string> SimplexColumn(const ForceCurve& c, const FitResult& r) {
    std::vector<std::string> cells;
    for (float x : RetreatX(c)) cells.push_back(FormatG(EvaluateContactModel(r, x)));
    return cells;
}

// The gradient line: through the retreat points 0, GradientStart, GradientEnd and the last.
FitLine GradientLine(const ForceCurve& c, const FitResult& r) {
    FitLine line;
    const int n = ValidPoints(c);
    for (int i : {0, r.GradientStart, r.GradientEnd, n - 1}) {
        if (i < 0 || i >= n) continue;
        line.X.push_back(c.Displacement[static_cast<std::size_t>(i)]);
        line.Y.push_back(c.Retreat[static_cast<std::size_t>(i)]);
    }
    return line;
}

// The gradient line at every point: slope Sensitivity up to D[s], then through R[s] and R[e],
// then on towards the last point. The two slopes are formed in double once and kept in single
// precision; the value at each point is formed in double from them and written as it is. A
// segment of no width has no slope and runs flat from its first point: a refused fit leaves both
// indices at point 0, and its middle segment would otherwise write nan in the first row.
std::vector<std::string> GradientColumn(const ForceCurve& c, const FitResult& r) {
    const int n = ValidPoints(c);
    std::vector<std::string> cells;
    if (n == 0) return cells;
    const float* D = c.Displacement.data();
    const float* R = c.Retreat.data();
    const int s = std::clamp(r.GradientStart, 0, n - 1);
    const int e = std::clamp(r.GradientEnd, 0, n - 1);
    float middleSlope =
        RoundToSingle((static_cast<double>(R[e]) - R[s]) / (static_cast<double>(D[e]) - D[s]));
    float tailSlope = RoundToSingle((static_cast<double>(R[n - 1]) - R[e]) /
                                    (static_cast<double>(D[n - 1]) - D[e]));
    if (!std::isfinite(middleSlope)) middleSlope = 0;
    if (!std::isfinite(tailSlope)) tailSlope = 0;
    cells.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float x = D[i];
        const double u = x;
        double fit;
        if (x < D[s]) {
            fit = (u - D[s]) * r.Sensitivity + R[s];
        } else if (x > D[e]) {
            fit = (u - D[e]) * tailSlope + R[e];
        } else {
            fit = static_cast<double>(middleSlope) * u + R[s] -
                  static_cast<double>(middleSlope) * D[s];
        }
        cells.push_back(FormatG(fit));
    }
    return cells;
}

} // namespace

const std::vector<MethodEntry>& Methods() {
    static const std::vector<MethodEntry> table = {
        {"Gradient", "gradient", "Gradient fit", GradientFit, GradientLine, GradientColumn, false},
        {"Simplex", "simplex", "Simplex fit", SimplexFit, SimplexLine, SimplexColumn, true},
        {"Global", "global", "Global fit", GlobalModelFit, GlobalLine, GlobalColumn, true},
        // The sensitivity tool's result: the plot draws its picks, the export has no fit column.
        // Its key names it in the results table; --method takes only the keys of a fit.
        {"Manual", "manual", "Manual", nullptr, nullptr, nullptr, false},
        // The well below the free-end line (fits/Well.h): the default of calibrated curves.
        {"Well", "well", "Well", WellFit, GlobalLine, GlobalColumn, true, false},
    };
    return table;
}

const MethodEntry* FindMethod(std::uint8_t method) {
    const auto& table = Methods();
    return method < table.size() ? &table[method] : nullptr;
}

std::vector<std::uint8_t> ChoosableMethods() {
    std::vector<std::uint8_t> methods;
    const auto& table = Methods();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].Fit != nullptr) methods.push_back(static_cast<std::uint8_t>(i));
    return methods;
}

std::vector<std::uint8_t> ParameterMethods() {
    std::vector<std::uint8_t> methods;
    for (std::uint8_t m : ChoosableMethods())
        if (Methods()[m].InParameters) methods.push_back(m);
    return methods;
}

std::uint8_t DefaultMethodFor(const ForceCurve& curve) {
    return CalibratedSpring(curve) ? MethodWell : MethodGradient;
}

bool MethodByKey(std::string_view key, std::uint8_t& method) {
    for (std::uint8_t m : ChoosableMethods()) {
        if (Methods()[m].BatchKey == key) {
            method = m;
            return true;
        }
    }
    return false;
}

} // namespace quorvex

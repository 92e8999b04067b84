// The method table: one row per method.
#include "fits/Methods.h"

#include "curve/Measurements.h"
#include "curve/NumberFormat.h"
#include "fits/Fits.h"
#include "fits/Global.h"
#include "fits/Quality.h"
#include "fits/Well.h"

#include <algorithm>
#include <cmath>

namespace quorvex {
namespace {

// The simplex line: the contact line from the left edge to BreakLow, the middle segment, the
// baseline on to the right edge.
FitLine SimplexLine(const ForceCurve&, const FitResult& r, float left, float right) {
    FitLine line;
    line.X = {left, r.ContactModel.BreakLow, r.ContactModel.BreakHigh, right};
    line.Y = {EvaluateContactModel(r, left), r.ContactModel.LevelLow, r.ContactModel.LevelHigh,
              EvaluateContactModel(r, right)};
    line.Truncate = true;
    return line;
}

std::vector<std::string> SimplexColumn(const ForceCurve& c, const FitResult& r) {
    std::vector<std::string> cells;
    for (float x : RetreatX(c)) cells.push_back(FormatG(EvaluateContactModel(r, x)));
    return cells;
}

// The simplex's model as it keeps it, in single precision.
std::optional<ContactModelFit> SimplexModel(const FitResult& r) {
    ContactModelFit m;
    for (const ModelParameter& p : ContactModelParameters) m.*p.Value = r.ContactModel.*p.Single;
    return m;
}

std::string SimplexRefusal(const ForceCurve&, const FitResult& r) {
    bool zero = true;
    for (const ModelParameter& p : ContactModelParameters)
        zero = zero && r.ContactModel.*p.Single == 0;
    if (zero && r.Sensitivity == 0)
        return "the simplex cannot start from this curve (fewer than 10 points, the minimum at "
               "the first or in the last three points, or a contact line or baseline of no "
               "length)";
    return "the simplex did not converge to a usable result";
}

// The rupture point of a contact model: BreakLow, with the model's LevelLow there.
template <std::optional<ContactModelFit> (*ModelOf)(const FitResult&)>
std::optional<PullOffPoint> ModelPullOff(const ForceCurve&, const FitResult& r) {
    const std::optional<ContactModelFit> m = ModelOf(r);
    if (!m) return {};
    return PullOffPoint{m->BreakLow, m->LevelLow};
}

// The gradient line: through the retreat points 0, GradientStart, GradientEnd and the last.
FitLine GradientLine(const ForceCurve& c, const FitResult& r, float, float) {
    FitLine line;
    const int n = ValidPoints(c);
    for (int i : {0, r.Gradient.GradientStart, r.Gradient.GradientEnd, n - 1}) {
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
// indices at point 0, and its middle segment would otherwise write nan in the first row. On a
// trace whose displacement falls the segments lie the other way along x ("before D[s]" is above
// it), so the column is the line the plot draws through the same points.
std::vector<std::string> GradientColumn(const ForceCurve& c, const FitResult& r) {
    const int n = ValidPoints(c);
    std::vector<std::string> cells;
    if (n == 0) return cells;
    const float* D = c.Displacement.data();
    const float* R = c.Retreat.data();
    const int s = std::clamp(r.Gradient.GradientStart, 0, n - 1);
    const int e = std::clamp(r.Gradient.GradientEnd, 0, n - 1);
    float middleSlope =
        RoundToSingle((static_cast<double>(R[e]) - R[s]) / (static_cast<double>(D[e]) - D[s]));
    float tailSlope = RoundToSingle((static_cast<double>(R[n - 1]) - R[e]) /
                                    (static_cast<double>(D[n - 1]) - D[e]));
    if (!std::isfinite(middleSlope)) middleSlope = 0;
    if (!std::isfinite(tailSlope)) tailSlope = 0;
    const bool falling = D[n - 1] < D[0];
    cells.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float x = D[i];
        const double u = x;
        double fit;
        if (falling ? x > D[s] : x < D[s]) {
            fit = (u - D[s]) * r.Sensitivity + R[s];
        } else if (falling ? x < D[e] : x > D[e]) {
            fit = (u - D[e]) * tailSlope + R[e];
        } else {
            fit = static_cast<double>(middleSlope) * u + R[s] -
                  static_cast<double>(middleSlope) * D[s];
        }
        cells.push_back(FormatG(fit));
    }
    return cells;
}

// The gradient's line by index: three straight lines through points 0, start, end and n - 1.
std::optional<double> GradientLineValue(std::span<const double> x, std::span<const double> y,
                                        const fits::ResultSummary& result, std::size_t k) {
    if (!result.BreakLowIndex || !result.BreakHighIndex) return {};
    const std::size_t n = x.size();
    const std::size_t start = *result.BreakLowIndex, end = *result.BreakHighIndex;
    if (!(start < end && end < n)) return {};
    std::size_t p = 0, q = start;
    if (k > end)
        p = end, q = n - 1;
    else if (k > start)
        p = start, q = end;
    if (p == q) return y[p];
    if (x[q] == x[p]) return {};
    const double v = y[p] + (y[q] - y[p]) * ((x[k] - x[p]) / (x[q] - x[p]));
    if (!std::isfinite(v)) return {};
    return v;
}

// The gradient's break points are its start and end points.
void GradientSummary(const ForceCurve& curve, const FitResult& result, fits::ResultSummary& s) {
    const int n = ValidPoints(curve);
    if (result.Gradient.GradientStart >= 0 && result.Gradient.GradientStart < n)
        s.BreakLowIndex = static_cast<std::size_t>(result.Gradient.GradientStart);
    if (result.Gradient.GradientEnd >= 0 && result.Gradient.GradientEnd < n)
        s.BreakHighIndex = static_cast<std::size_t>(result.Gradient.GradientEnd);
}

// The gradient's rupture point is its start point.
std::optional<PullOffPoint> GradientPullOff(const ForceCurve& curve, const FitResult& result) {
    const int n = ValidPoints(curve);
    if (result.Gradient.GradientStart < 0 || result.Gradient.GradientStart >= n) return {};
    return PullOffPoint{curve.Displacement[static_cast<std::size_t>(result.Gradient.GradientStart)],
                        curve.Retreat[static_cast<std::size_t>(result.Gradient.GradientStart)]};
}

std::string GradientRefusal(const ForceCurve& curve, const FitResult&) {
    return ValidPoints(curve) < 10 ? "fewer than 10 points" : "the result is not a finite number";
}

} // namespace

std::optional<double> ContactModelLineValue(std::span<const double> x, std::span<const double>,
                                            const fits::ResultSummary& result, std::size_t k) {
    if (!result.Model || k >= x.size()) return {};
    const double v = ContactModelAt(*result.Model, x[k]);
    if (!std::isfinite(v)) return {};
    return v;
}

namespace {

constexpr MethodEntry Table[] = {
    {
        .Value = MethodGradient,
        .Name = "Gradient",
        .BatchKey = "gradient",
        .ExportTitle = "Gradient fit",
        .Fit = GradientFit,
        .RefusalReason = GradientRefusal,
        .PlotLine = GradientLine,
        .ExportColumn = GradientColumn,
        .LineValue = GradientLineValue,
        .Summarise = GradientSummary,
        .PullOff = GradientPullOff,
    },
    {
        .Value = MethodSimplex,
        .Name = "Simplex",
        .BatchKey = "simplex",
        .ExportTitle = "Simplex fit",
        .Fit = SimplexFit,
        .RefusalReason = SimplexRefusal,
        .PlotLine = SimplexLine,
        .ExportColumn = SimplexColumn,
        .LineValue = ContactModelLineValue,
        .Model = SimplexModel,
        .SingleModel = true,
        .PullOff = ModelPullOff<SimplexModel>,
        .LeastSquares = true,
    },
    {
        .Value = MethodGlobal,
        .Name = "Global",
        .BatchKey = "global",
        .ExportTitle = "Global fit",
        .Fit = GlobalModelFit,
        .PlotLine = GlobalLine,
        .ExportColumn = GlobalColumn,
        .LineValue = ContactModelLineValue,
        .Model = KeptContactModel,
        .PullOff = ModelPullOff<KeptContactModel>,
        .Mirrors = true,
        .LeastSquares = true,
    },
    // The sensitivity tool's result: the plot draws its picks, the export has no fit column.
    // Its key names it in the results table; --method takes only the keys of a fit.
    {.Value = MethodManual, .Name = "Manual", .BatchKey = "manual", .ExportTitle = "Manual"},
    // The well below the free-end line (fits/Well.h): the default of calibrated curves. Its
    // force is the well's own depth, kept as the fit made it.
    {
        .Value = MethodWell,
        .Name = "Well",
        .BatchKey = "well",
        .ExportTitle = "Well",
        .Fit = WellFit,
        .PlotLine = GlobalLine,
        .ExportColumn = GlobalColumn,
        .LineValue = ContactModelLineValue,
        .Model = KeptContactModel,
        .Mirrors = true,
        .MeasuresWell = true,
        .InParameters = false,
    },
};

// Row i is method i.
constexpr bool InValueOrder() {
    for (std::size_t i = 0; i < std::size(Table); ++i)
        if (static_cast<std::size_t>(Table[i].Value) != i) return false;
    return true;
}
static_assert(InValueOrder(), "the method table's rows are out of the order of MethodValue");
static_assert(std::size(Table) == MethodWell + 1, "a method value without its row");

} // namespace

std::span<const MethodEntry> Methods() {
    return Table;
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

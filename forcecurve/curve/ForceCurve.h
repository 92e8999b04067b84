// The curve under analysis and the results beside it. The columns have any length; the legacy
// readers keep their own limit of 256 points. Where the curve came from, what the file says about
// it and its calibration travel with it as its origin.
#pragma once

#include "curve/SourceCurve.h"
#include "numeric/ContactModel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvex {

// A result names the method that produced it by the method's row in the fit-method table
// (FitResult::ResultMethod); fits/Methods.h names every row (MethodValue) and checks the names
// against the table. The curve layer sets two rows itself, so they are known here and checked
// there: the method of a result no fit has made yet (the simplex's row) and the row of the
// sensitivity tool (PlotView), which no fit produces.
inline constexpr std::uint8_t UnfittedResultMethod = 1;
inline constexpr std::uint8_t SensitivityToolMethod = 3;

// What the file's calibration made of the curve's deflection, and where its values came from.
struct CurveCalibration {
    // The deflection is a cantilever deflection in nm formed with the file's calibration, so the
    // spring constant in the origin's Meta gives forces in newtons; false for the legacy formats
    // and for a curve whose calibration is incomplete (its deflection is in the file's own unit).
    bool PhysicalDeflection = false;
    std::string Problem; // why a force in newtons cannot be formed, when it cannot
    // Where Meta's spring constant and sensitivity came from: "file", "command line" (filling
    // in what the file lacks) or "calibration table" (replacing the file's); empty without one.
    std::string SpringSource, SensitivitySource;
    // The spring constant the deflection F / k of a file of forces without one was formed with
    // (SpringSource "default"); the curve's forces do not depend on it.
    std::optional<double> FormingSpring;
    // A value of the calibration table that could not apply to this curve, and why (a
    // sensitivity for a file that holds no detector signal, a spring constant that cannot change
    // the forces of a file of forces); empty when every value applied.
    std::string Ignored;
};

// The name of a curve in messages, the caption and the log: the path, or PATH#INDEX for a curve
// of a file of several.
inline std::string CurveName(const std::string& path, std::size_t index, bool oneOfSeveral) {
    return oneOfSeveral ? path + "#" + std::to_string(index) : path;
}

// Where a curve came from (file, index within the file, format), what the file says about it and
// the calibration its deflection was formed with.
struct CurveOrigin {
    std::string File;
    std::size_t Index = 0;
    bool OneOfSeveral = false;
    std::string FormatKey;
    CurveMetadata Meta;
    CurveCalibration Calibration;

    // The path, or PATH#INDEX for a curve of a file of several.
    std::string Name() const { return CurveName(File, Index, OneOfSeveral); }
};

struct ForceCurve {
    std::int32_t MinIndex = 0;       // first index of the smallest Retreat value
    std::vector<float> Displacement; // piezo displacement in Angstrom of the retreat trace
    std::vector<float> Approach;     // approach deflection
    std::vector<float> Retreat;      // retreat deflection (ranged and fitted)
    // The approach trace's own displacement when it has one (curves in physical units, whose two
    // segments have their own heights and lengths); empty when it shares Displacement.
    std::vector<float> ApproachDisplacement;
    std::int32_t PointCount = 128; // points of the retreat trace
    bool Loaded = false;

    CurveOrigin Origin;
    // A calibrated file of forces: the retreat trace as the force in nN (the deflection at a
    // spring constant of 1 N/m), point for point with Retreat. The fits run on it and scale their
    // model to the deflection, so that no spring constant enters the forces they give; empty for
    // every other curve.
    std::vector<float> RetreatForce;
    // Why the curve cannot be ranged or fitted (no retract segment), when it was read whole and
    // is kept for its export only; empty for every curve that can be analysed.
    std::string AnalysisProblem;
    // The columns as the file gave them (SI units, file order), for the .tab export and the
    // Analysis window; null for the legacy formats. Its Meta is empty: Origin.Meta holds it.
    std::shared_ptr<const SourceCurve> Source;

    // Sets PointCount and sizes the three shared columns to n points (zeros where new).
    void Resize(int n) {
        PointCount = n;
        const auto size = static_cast<std::size_t>(std::max(n, 0));
        Displacement.resize(size);
        Approach.resize(size);
        Retreat.resize(size);
        ApproachDisplacement.clear();
        RetreatForce.clear();
    }
    std::string Name() const { return Origin.Name(); }
};

// The number of retreat points that hold a curve: PointCount when the columns hold that many and
// it is at least 1, otherwise 0.
inline int ValidPoints(const ForceCurve& c) {
    const auto n = static_cast<std::size_t>(c.PointCount);
    if (c.PointCount < 1 || n > c.Displacement.size() || n > c.Retreat.size()) return 0;
    return c.PointCount;
}
inline std::span<const float> RetreatX(const ForceCurve& c) {
    return {c.Displacement.data(), static_cast<std::size_t>(ValidPoints(c))};
}
inline std::span<const float> RetreatY(const ForceCurve& c) {
    return {c.Retreat.data(), static_cast<std::size_t>(ValidPoints(c))};
}
// The approach trace: its own displacement when it has one, else the shared column.
inline int ApproachPoints(const ForceCurve& c) {
    if (c.ApproachDisplacement.empty())
        return std::min(ValidPoints(c), static_cast<int>(c.Approach.size()));
    return static_cast<int>(std::min(c.ApproachDisplacement.size(), c.Approach.size()));
}
inline std::span<const float> ApproachX(const ForceCurve& c) {
    const auto n = static_cast<std::size_t>(ApproachPoints(c));
    return {c.ApproachDisplacement.empty() ? c.Displacement.data() : c.ApproachDisplacement.data(),
            n};
}
inline std::span<const float> ApproachY(const ForceCurve& c) {
    return {c.Approach.data(), static_cast<std::size_t>(ApproachPoints(c))};
}

using numeric::ContactModelFit;

using numeric::SingleContactModel;

// Indices of the six parameters in the simplex's vectors, indexed 1..6 (numeric::ContactIndex;
// IndexedParameters forms them from a model).
enum ContactParameter : int {
    ContactSlope = numeric::ContactSlopeIndex,
    FreeSlope = numeric::FreeSlopeIndex,
    BreakLow = numeric::BreakLowIndex,
    BreakHigh = numeric::BreakHighIndex,
    LevelLow = numeric::LevelLowIndex,
    LevelHigh = numeric::LevelHighIndex
};

// The retreat points the gradient fit's line runs through: from point 0 to GradientStart (the
// contact line), on to GradientEnd and to the last point (the free baseline). A refused fit leaves
// both at 0.
struct GradientPoints {
    int GradientStart = 0;
    int GradientEnd = 0;
};

// The assessment of a result: ok, flagged (usable, with flags saying why to look again) or
// refused (not to be used; Reason says why).
enum class ResultStatus : std::uint8_t { Ok, Flagged, Refused };

struct FitResult {
    float SimplexTolerance = 1e-6f;
    SingleContactModel ContactModel; // the simplex's model; the others' rounded from Model
    GradientPoints Gradient;         // the gradient fit's; other methods leave it as it was
    bool FitFailed = false;
    std::uint8_t ResultMethod = UnfittedResultMethod;
    float Sensitivity = 0;    // deflection per Angstrom in contact
    float FsForce = 0;        // pull-off force, nN
    float FsDisplacement = 0; // width of the pull-off step, Angstrom
    // The assessment of the result, filled in by the quality checks.
    ResultStatus Status = ResultStatus::Ok;
    std::vector<std::string> Flags;
    std::string Reason;
    // The contact model in double precision where the method keeps it so (the global fit, the
    // well; ContactModel then holds the same six parameters rounded to single precision); empty
    // for every other result and a refused one.
    std::optional<ContactModelFit> Model;
};

constexpr float DefaultSpringConstant = 0.06f; // N/m

} // namespace quorvex

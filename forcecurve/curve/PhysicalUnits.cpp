#include "curve/PhysicalUnits.h"

#include "curve/MetadataKeys.h"
#include "curve/NumberFormat.h"
#include "numeric/Units.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace quorvex {
namespace {

// One trace of a segment: displacement (Angstrom) and deflection, in time order.
struct Trace {
    std::vector<float> X, Y;
};

Trace Segment(const SourceCurve& s, const std::vector<double>& height, std::uint8_t which,
              const std::function<double(double)>& deflection) {
    Trace t;
    const std::vector<std::size_t> points = SegmentInTimeOrder(s, which, s.Segment.size());
    t.X.reserve(points.size());
    t.Y.reserve(points.size());
    for (std::size_t i : points) {
        t.X.push_back(static_cast<float>(height[i] / units::MetresPerAngstrom));
        t.Y.push_back(static_cast<float>(deflection(s.Deflection[i])));
    }
    return t;
}

} // namespace

// A spring constant the file gives that no analysis can use (zero, negative, not finite, beyond
// single precision: UsableSpringConstant) is never put right silently: a spring constant given from
// outside replaces it, otherwise the curve is refused with it.
bool UsableOwnSpringConstant(CurveMetadata& meta, const Calibration& given, std::string& reason) {
    if (!meta.SpringConstant) return true;
    const double k = *meta.SpringConstant;
    if (UsableSpringConstant(k)) return true;
    if (given.SpringConstant) {
        meta.SpringConstant = given.SpringConstant;
        return true;
    }
    reason = "the file's spring constant " + FormatShortest(k) +
             " N/m is not a positive number the analysis can use (give one with --spring)";
    return false;
}

std::vector<std::size_t> SegmentInTimeOrder(const SourceCurve& source, std::uint8_t which,
                                            std::size_t points) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < points && i < source.Segment.size(); ++i)
        if (source.Segment[i] == which) indices.push_back(i);
    if (source.Time.size() == points && indices.size() >= 2 &&
        source.Time[indices.back()] < source.Time[indices.front()])
        std::reverse(indices.begin(), indices.end());
    return indices;
}

const std::vector<double>& AnalysisHeight(const SourceCurve& source) {
    return !source.HeightPiezo.empty() ? source.HeightPiezo : source.HeightMeasured;
}

double SetpointNewtons(double volts, double springConstant, double sensitivity) {
    return volts * springConstant * sensitivity;
}

double SiForce(const SourceCurve& source, const CurveMetadata& meta, double value) {
    const double k = meta.SpringConstant.value_or(0);
    const double sensitivity = meta.Sensitivity.value_or(0);
    const double prefix = source.DeflectionScale;
    switch (source.Unit) {
    case DeflectionUnit::Metre:
        if (source.SinglePrecisionForce)
            return static_cast<double>(RoundToSingle(k) * RoundToSingle(value)) * prefix;
        return (value * k) * prefix;
    case DeflectionUnit::Volt:
        if (source.SensitivityFirst) return ((value * sensitivity) * k) * prefix;
        return (value * (sensitivity * k)) * prefix;
    default:
        return prefix == 1.0 ? value : value * prefix;
    }
}

namespace {

// The spring constant and sensitivity a curve is analysed with, and where each came from: the
// file's own, what the command line fills in, what a row of the calibration table replaces. A
// spring constant of the file that the analysis cannot use refuses the curve unless the command
// line or the calibration table gives one instead.
bool TakeCalibration(const SourceCurve& source, const Calibration& given, CurveOrigin& origin,
                     std::string& reason) {
    CurveMetadata& meta = origin.Meta;
    CurveCalibration& calibration = origin.Calibration;
    const bool tableSpring = given.ReplaceSpring && !source.Legacy;
    const std::optional<double> ownSpring = meta.SpringConstant;
    if (!tableSpring && !UsableOwnSpringConstant(meta, given, reason)) return false;
    if (meta.SpringConstant)
        calibration.SpringSource =
            meta.SpringConstant == ownSpring ? SourceFile : SourceCommandLine;
    if (meta.Sensitivity) calibration.SensitivitySource = SourceFile;
    if (!meta.SpringConstant && given.SpringConstant) {
        meta.SpringConstant = given.SpringConstant;
        calibration.SpringSource = SourceCommandLine;
    }
    if (!meta.Sensitivity && given.Sensitivity) {
        meta.Sensitivity = given.Sensitivity;
        calibration.SensitivitySource = SourceCommandLine;
    }
    if (tableSpring) {
        meta.SpringConstant = given.ReplaceSpring;
        calibration.SpringSource = SourceTable;
    }
    if (given.ReplaceSensitivity && !source.Legacy && source.Unit == DeflectionUnit::Volt) {
        meta.Sensitivity = given.ReplaceSensitivity;
        calibration.SensitivitySource = SourceTable;
    }
    return true;
}

// Why a value of the calibration table could not apply to the curve, or empty.
std::string IgnoredCalibration(const SourceCurve& source, const Calibration& given) {
    std::string ignored;
    if (source.Legacy && (given.ReplaceSpring || given.ReplaceSensitivity))
        ignored = "the calibration table cannot apply: a curve of the legacy "
                  "formats is in the file's own unit";
    const bool newtons = !source.Legacy && source.Unit == DeflectionUnit::Newton;
    if (given.ReplaceSensitivity && !source.Legacy && source.Unit != DeflectionUnit::Volt) {
        ignored =
            std::string("the calibration table's sensitivity cannot apply") +
            (newtons && given.ReplaceSpring ? " and its spring constant changes no force" : "") +
            ": the file holds " +
            (newtons                                ? "forces in newtons"
             : source.Unit == DeflectionUnit::Metre ? "a deflection in metres"
                                                    : "no detector signal in volts");
    }
    // A file of forces keeps them: a new spring constant forms only its deflection F / k.
    if (newtons && given.ReplaceSpring && !given.ReplaceSensitivity)
        ignored = "the calibration table's spring constant changes no force: the file holds "
                  "forces in newtons (it forms only the deflection F / k)";
    return ignored;
}

// The legacy formats: the three columns as read, PointCount their length.
void TakeLegacyColumns(SourceCurve& source, ForceCurve& curve) {
    const std::size_t n =
        std::min({source.Displacement.size(), source.Retreat.size(), source.Approach.size()});
    curve.Displacement = std::move(source.Displacement);
    curve.Retreat = std::move(source.Retreat);
    curve.Approach = std::move(source.Approach);
    curve.PointCount = static_cast<std::int32_t>(n);
    curve.Origin.Calibration.Problem.clear();
}

// A deflection from a value of source.Deflection: in nm where the calibration allows, otherwise
// in the file's own unit (Calibration.Problem says why). The SI value is formed first in the
// order the force is (see SourceCurve::DeflectionScale).
std::function<double(double)> DeflectionRule(const SourceCurve& source, const Calibration& given,
                                             CurveOrigin& origin) {
    const std::optional<double>& k = origin.Meta.SpringConstant;
    const std::optional<double>& s = origin.Meta.Sensitivity;
    CurveCalibration& calibration = origin.Calibration;
    const double prefix = source.DeflectionScale;
    const bool haveK = k.has_value() && *k != 0 && std::isfinite(*k);
    const auto perSpring = [prefix](double spring) {
        return
            [prefix, spring](double v) { return v * prefix / spring * units::NanometresPerMetre; };
    };
    switch (source.Unit) {
    case DeflectionUnit::Newton:
        if (haveK) {
            calibration.PhysicalDeflection = true;
            return perSpring(*k);
        }
        if (given.NewtonSpring && *given.NewtonSpring != 0 && std::isfinite(*given.NewtonSpring)) {
            calibration.PhysicalDeflection = true;
            calibration.FormingSpring = *given.NewtonSpring;
            calibration.SpringSource = SourceDefault;
            return perSpring(*given.NewtonSpring);
        }
        calibration.Problem = "no spring constant";
        break;
    case DeflectionUnit::Metre:
        calibration.PhysicalDeflection = haveK;
        if (!haveK) calibration.Problem = "no spring constant";
        return [prefix](double v) { return v * prefix * units::NanometresPerMetre; };
    case DeflectionUnit::Volt:
        if (s) {
            calibration.PhysicalDeflection = haveK;
            if (!haveK) calibration.Problem = "no spring constant";
            const double sensitivity = *s;
            return [prefix, sensitivity](double v) {
                return v * sensitivity * prefix * units::NanometresPerMetre;
            };
        }
        calibration.Problem =
            std::string(haveK ? "no sensitivity (" : "no spring constant and no sensitivity (") +
            (source.SignalUnit == "V"
                 ? "its deflection is in volts"
                 : "its deflection is a detector signal in " + source.SignalUnit) +
            ")";
        break;
    case DeflectionUnit::FileUnit:
        break;
    }
    return [prefix](double v) { return v * prefix; };
}

// The retract segment as the retreat trace, the approach segment reversed as the approach trace,
// each with its own displacement in Angstrom. False with reason when there is no retract segment
// and the curve is not kept all the same.
bool TakeTraces(const SourceCurve& source, const std::function<double(double)>& toDeflection,
                bool keepUnanalysable, ForceCurve& curve, std::string& reason) {
    const std::vector<double>& height = AnalysisHeight(source);
    Trace retract = Segment(source, height, 1, toDeflection);
    // A file of forces: the retreat trace in nN as well, which no spring constant enters, for the
    // fits (see ForceCurve::RetreatForce).
    if (source.Unit == DeflectionUnit::Newton && curve.Origin.Calibration.PhysicalDeflection) {
        const double prefix = source.DeflectionScale;
        curve.RetreatForce = Segment(source, height, 1, [prefix](double v) {
                                 return v * prefix * units::NanometresPerMetre;
                             }).Y;
    }
    if (retract.X.empty()) {
        reason = "no retract segment (segment 1)";
        if (!keepUnanalysable) return false;
        curve.AnalysisProblem = reason;
    }
    Trace approach = Segment(source, height, 0, toDeflection);
    std::reverse(approach.X.begin(), approach.X.end());
    std::reverse(approach.Y.begin(), approach.Y.end());
    curve.PointCount = static_cast<std::int32_t>(retract.X.size());
    curve.Displacement = std::move(retract.X);
    curve.Retreat = std::move(retract.Y);
    curve.ApproachDisplacement = std::move(approach.X);
    curve.Approach = std::move(approach.Y);
    // An approach trace of no points still needs a column of its own, or it would borrow the
    // retreat's displacement.
    if (curve.ApproachDisplacement.empty()) curve.Approach.clear();
    return true;
}

// False with reason when a column holds a value single precision cannot.
bool ColumnsFinite(const ForceCurve& curve, std::string& reason) {
    for (const std::vector<float>* column :
         {&curve.Displacement, &curve.ApproachDisplacement, &curve.Retreat, &curve.Approach,
          &curve.RetreatForce}) {
        for (float v : *column) {
            if (!std::isfinite(v)) {
                reason = "a value beyond the single-precision range of the analysis";
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool MapToAnalysis(SourceCurve&& source, const Calibration& given, ForceCurve& out,
                   std::string& reason, bool keepUnanalysable, bool holdExperiments) {
    ForceCurve curve;
    curve.Origin.File = source.File;
    curve.Origin.Index = source.Index;
    curve.Origin.FormatKey = source.FormatKey;
    curve.Origin.Meta = std::move(source.Meta);
    if (!TakeCalibration(source, given, curve.Origin, reason)) return false;
    curve.Origin.Calibration.Ignored = IgnoredCalibration(source, given);
    // A setpoint the file gives in volts only is in newtons once the calibration is complete.
    const CurveMetadata& meta = curve.Origin.Meta;
    if (source.SetpointVolts && meta.SpringConstant && meta.Sensitivity) {
        metakey::Put(
            curve.Origin.Meta.Other, metakey::Setpoint,
            SetpointNewtons(*source.SetpointVolts, *meta.SpringConstant, *meta.Sensitivity));
    }
    if (source.Legacy) {
        TakeLegacyColumns(source, curve);
        out = std::move(curve);
        return true;
    }
    const std::string& modality = curve.Origin.Meta.Modality;
    const bool hold = modality == "creep-compliance" || modality == "stress-relaxation";
    if (modality != "force-distance" && !(hold && holdExperiments)) {
        reason = "a " + modality + " experiment, not a force-distance curve";
        if (hold) reason += " (--viscoelastic power-law fits it)";
        return false;
    }
    const std::size_t n = source.Deflection.size();
    if (hold && !source.Segment.empty()) {
        // The retract is the last segment; the ramp and the hold before it form the approach.
        const std::uint8_t last = *std::max_element(source.Segment.begin(), source.Segment.end());
        if (last > 0)
            for (std::uint8_t& s : source.Segment) s = s == last ? 1 : 0;
    }
    if (AnalysisHeight(source).size() != n || n == 0) {
        reason = "no height column";
        return false;
    }
    if (source.Segment.size() != n) {
        reason = "no segment column";
        return false;
    }
    const std::function<double(double)> toDeflection = DeflectionRule(source, given, curve.Origin);
    if (!TakeTraces(source, toDeflection, keepUnanalysable, curve, reason)) return false;
    if (!ColumnsFinite(curve, reason)) return false;
    source.Meta = CurveMetadata{};
    curve.Source = std::make_shared<const SourceCurve>(std::move(source));
    out = std::move(curve);
    return true;
}

float AnalysisSpringConstant(const ForceCurve& curve, float parameters) {
    if (curve.Origin.Meta.SpringConstant && UsableSpringConstant(*curve.Origin.Meta.SpringConstant))
        return static_cast<float>(*curve.Origin.Meta.SpringConstant);
    if (curve.Origin.Calibration.FormingSpring &&
        std::isfinite(static_cast<float>(*curve.Origin.Calibration.FormingSpring)))
        return static_cast<float>(*curve.Origin.Calibration.FormingSpring);
    return parameters;
}

} // namespace quorvex

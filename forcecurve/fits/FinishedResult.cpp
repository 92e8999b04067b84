#include "fits/FinishedResult.h"

#include "curve/Measurements.h"
#include "fits/CalibratedForce.h"
#include "fits/Quality.h"

namespace quorvex::fits {
namespace {

std::optional<CalibrationUsed> CalibrationOf(const ForceCurve& curve) {
    if (!CalibratedSpring(curve)) return {};
    CalibrationUsed used;
    used.SpringSource = curve.Origin.Calibration.SpringSource;
    const SourceCurve* source = curve.Source.get();
    // The sensitivity formed the force only where the file holds a detector signal in volts.
    const bool volts =
        source == nullptr || source->Unit == DeflectionUnit::Volt || source->RawSignalAvailable;
    if (volts && curve.Origin.Meta.Sensitivity) {
        used.Sensitivity = *curve.Origin.Meta.Sensitivity;
        used.SensitivitySource = curve.Origin.Calibration.SensitivitySource;
    }
    return used;
}

} // namespace

bool IsRefused(const FitResult& result) {
    return result.Status == ResultStatus::Refused || result.FitFailed;
}

FinishedResult Finish(const ForceCurve& curve, const FitResult& result, float springConstant) {
    FinishedResult f;
    f.Fit = result;
    f.SpringConstant = springConstant;
    f.Index = curve.Origin.Index;
    f.Points = ValidPoints(curve);
    f.GridX = curve.Origin.Meta.GridIndexX;
    f.GridY = curve.Origin.Meta.GridIndexY;
    const Quality q = AssessRecord(curve, result);
    f.Objective = q.Objective;
    f.BaselineNoise = q.BaselineNoise;
    f.Calibration = CalibrationOf(curve);
    if (result.Sensitivity != 0 || f.Calibration)
        f.LoadingForce = LoadingForceOf(curve, result, springConstant);
    f.CalibratedAdhesion = quorvex::CalibratedAdhesion(curve);
    return f;
}

} // namespace quorvex::fits

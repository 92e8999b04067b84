#include "fits/FinishedResult.h"

#include "curve/Measurements.h"
#include "fits/CalibratedForce.h"
#include "fits/Quality.h"

namespace quorvex::fits {
namespace {

std::optional<CalibrationUsed> CalibrationOf(const ForceCurve& curve) {
    if (!CalibratedSpring(curve)) return {};
    CalibrationUsed used;
    used.Spring = *CalibratedSpring(curve);
    used.SpringSource = curve.Origin.Calibration.SpringSource;
    if (SensitivityFormsForce(curve) && curve.Origin.Meta.Sensitivity) {
        used.Sensitivity = *curve.Origin.Meta.Sensitivity;
        used.SensitivitySource = curve.Origin.Calibration.SensitivitySource;
    }
    return used;
}

} // namespace

bool IsRefused(const FitResult& result) {
    return result.Status == ResultStatus::Refused || result.FitFailed;
}

std::string FinishedResult::Method() const {
    return std::string(MethodKey(Fit.ResultMethod));
}

bool FinishedResult::Refused() const {
    return IsRefused(Fit);
}

std::string FinishedResult::Status() const {
    if (Refused()) return StatusKey(ResultStatus::Refused);
    if (!Fit.Flags.empty() && Fit.Status == ResultStatus::Ok)
        return StatusKey(ResultStatus::Flagged);
    return StatusKey(Fit.Status);
}

std::string FinishedResult::Flags() const {
    std::string flags;
    for (const std::string& flag : Fit.Flags) flags += (flags.empty() ? "" : ";") + flag;
    return flags;
}

std::string FinishedResult::Reason() const {
    return Refused() && Fit.Reason.empty() ? "Incorrect fit." : Fit.Reason;
}

FinishedResult Finish(const ForceCurve& curve, const FitResult& result, float springConstant) {
    FinishedResult f;
    f.Fit = result;
    f.SpringConstant = springConstant;
    f.File = curve.Origin.File;
    f.OneOfSeveral = curve.Origin.OneOfSeveral;
    f.Index = curve.Origin.Index;
    f.Points = ValidPoints(curve);
    f.PointCount = curve.PointCount;
    f.LoggedLoadingForce = LoadingForceOf(curve, result, springConstant);
    f.GridX = curve.Origin.Meta.GridIndexX;
    f.GridY = curve.Origin.Meta.GridIndexY;
    const Quality q = AssessRecord(curve, result);
    f.Objective = q.Objective;
    f.BaselineNoise = q.BaselineNoise;
    f.Calibration = CalibrationOf(curve);
    if (result.Sensitivity != 0 || f.Calibration) f.LoadingForce = f.LoggedLoadingForce;
    f.CalibratedAdhesion = quorvex::CalibratedAdhesion(curve);
    return f;
}

} // namespace quorvex::fits

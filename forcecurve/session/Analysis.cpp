#include "session/Analysis.h"

#include "curve/PhysicalUnits.h"
#include "curve/Ranging.h"
#include "fits/Quality.h"

#include <utility>

namespace quorvex {
namespace {

void AddIndentation(const ForceCurve& curve, const fits::IndentSettings* settings,
                    const fits::ViscoSettings* visco, fits::FinishedResult& finished) {
    if (settings != nullptr && settings->Model != nullptr) {
        finished.Indentation = fits::FitIndentation(curve, *settings);
        if (visco != nullptr && visco->Enabled)
            finished.Viscoelastic = fits::FitViscoelastic(curve, *settings, *visco);
    }
}

} // namespace

AnalysedCurve FitCurve(const ForceCurve& curve, std::uint8_t method, float springConstant,
                       FitResult record, const fits::IndentSettings* indentation,
                       const fits::ViscoSettings* viscoelastic) {
    AnalysedCurve out;
    const MethodEntry* entry = FindMethod(method);
    if (entry == nullptr || entry->Fit == nullptr) {
        record = FitResult{};
        record.FitFailed = true;
        record.Status = ResultStatus::Refused;
        record.Reason = "no fit for this method";
        out.FitFailed = true;
    } else {
        // The fit with its quality: status, flags and reason.
        out.FitFailed = RunFit(method, curve, springConstant, record);
    }
    out.Finished = fits::Finish(curve, record, springConstant);
    AddIndentation(curve, indentation, viscoelastic, out.Finished);
    return out;
}

AnalysedCurve AnalyseCurve(ForceCurve& curve, const AnalysisChoice& choice, FitResult record) {
    const float spring = AnalysisSpringConstant(curve, choice.ParameterSpring);
    if (!curve.AnalysisProblem.empty()) {
        // Logged with zero results, as a failed fit is; no fit ran, so none failed.
        record = FitResult{};
        record.ResultMethod = choice.Method;
        record.FitFailed = true;
        record.Status = ResultStatus::Refused;
        record.Reason = curve.AnalysisProblem;
        AnalysedCurve out;
        out.Finished = fits::Finish(curve, record, spring);
        AddIndentation(curve, choice.Indentation, choice.Viscoelastic, out.Finished);
        return out;
    }
    RangeCurve(curve);
    curve.Loaded = true;
    const std::uint8_t method =
        choice.Method == MethodByCurve ? DefaultMethodFor(curve) : choice.Method;
    return FitCurve(curve, method, spring, std::move(record), choice.Indentation,
                    choice.Viscoelastic);
}

} // namespace quorvex

// Status and quality flags of a fit result of any method (gradient, simplex, global, manual):
// a pure function of the retreat trace and a small summary of the result.
//
// Status: "refused" when the method gave no result (with its reason), "flagged" when the result
// carries at least one flag, otherwise "ok". Flags are short stable tokens, joined by ";" in the
// order listed here:
//   step-width      the step width is <= 0 (or not a number)
//   force           the pull-off force is <= 0 (or not a number)
//   slope-sign      in contact the deflection does not fall along the trace away from the first
//                   point (a contact slope of the wrong sign, zero, or not a number)
//   break-near-end  a break point (the model's break points, taken at their nearest points, or
//                   the gradient's start and end) lies within three points of either end
//   saturated       the detector saturated: a run of at least two equal values at the trace's
//                   maximum from the first point on (see numeric::SaturatedRun)
//   residual        the model's residuals are far above the baseline's own noise: their RMS over
//                   the trace (less a saturated run) exceeds ResidualFactor x the baseline noise
//                   (plus 1e-9 of the trace's range, for noiseless traces); raised for the
//                   least-squares models only: the gradient's lines (and the well's model) run
//                   through chosen points and are not fitted, so their residuals (kept as the
//                   objective) say nothing about trust
//   reversed        the displacement does not rise along the trace (judged by its least-squares
//                   trend); not raised for the global fit, which takes the model mirrored then
//   step-disagrees  (calibrated curves) F ad differs from the curve's own adhesion (the free-end
//                   line at the minimum less the minimum, x k) by more than StepAgreement of it,
//                   unless both are below three times the baseline noise x k
//   baseline        (a measured well) the free end is no straight line: its line's residual RMS
//                   exceeds BaselineStraightness x the noise from point to point
//                   (RMS of successive differences / sqrt 2)
//   well-width      (a measured well) fewer than MinimumWellPoints points in a row around the
//                   minimum lie more than three times the noise below the free-end line
//   ripple          (a measured well) the minimum is no deeper below the free-end line than the
//                   free trace past the well swings: RippleFactor x its highest crest above the
//                   line (an oscillation of the free cantilever reaches as far below its line as
//                   above it, and the deepest of its troughs is no well)
// On a calibrated curve (its force in newtons formed from the file's calibration) two more
// conditions flag a fit that follows drift or noise: step-width also when the step is wider than
// a third of the trace's displacement range, force also when F ad is below three times the
// baseline noise x k. The second reading a calibrated result is held to is the curve's own
// adhesion; a measured well (the global method's result where its fit finds no step), whose
// F ad is that adhesion, is held to the line's straightness, the well's width and the noise.
// A refused result carries only the flags of the trace itself: saturated and reversed.
//
// Baseline noise: the RMS residual, sqrt(SSE / (count - 2)), of the least-squares line over the
// free stretch: from the free-side break point (the model's BreakHigh, the gradient's end) to the
// last point, or the last quarter of the trace where the method has no break point; not given
// when that stretch holds fewer than four points. On a calibrated curve it is the noise of the
// free-end line (the last quarter) for every method, the line its forces are measured from.
#pragma once

#include "curve/ForceCurve.h"
#include "fits/Methods.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::fits {

// The method is the row of the method table (MethodValue, fits/Methods.h) and the status the
// record's ResultStatus (curve/ForceCurve.h): one encoding of each throughout.
using Status = ResultStatus;

// The keys of the results table: the method table's key ("gradient", "simplex", "global",
// "manual"; empty for a value outside the table); "ok", "flagged", "refused".
std::string_view MethodKey(std::uint8_t method);
const char* StatusKey(ResultStatus status);

namespace flag {
inline constexpr const char* StepWidth = "step-width";
inline constexpr const char* Force = "force";
inline constexpr const char* SlopeSign = "slope-sign";
inline constexpr const char* BreakNearEnd = "break-near-end";
inline constexpr const char* Saturated = "saturated";
inline constexpr const char* Residual = "residual";
inline constexpr const char* Reversed = "reversed";
inline constexpr const char* StepDisagrees = "step-disagrees";
inline constexpr const char* Baseline = "baseline";
inline constexpr const char* WellWidth = "well-width";
inline constexpr const char* Ripple = "ripple";
} // namespace flag

inline constexpr double ResidualFactor = 3;
inline constexpr double StepAgreement = 0.25;
inline constexpr double BaselineStraightness = 2;
inline constexpr std::size_t MinimumWellPoints = 3;
inline constexpr double RippleFactor = 2;

// What a result on a calibrated curve is held to (ResultSummary::Calibrated).
struct CalibratedCheck {
    double Spring = 0;    // N/m
    double Adhesion = 0;  // the curve's own adhesion, nN
    double LineNoise = 0; // RMS residual of the free-end line (deflection)
    double StepNoise = 0; // noise from point to point over the free end (deflection)
    double Range = 0;     // the trace's displacement range, Angstrom
    bool Well = false;    // the result is a measured well
    std::size_t WellPoints = 0;
    double Depth = 0; // the trace's minimum below the free-end line (deflection)
    // The highest point above the free-end line of the trace past the well (from the first point
    // after the minimum that is back within three times the noise of the line to the end); 0
    // where the trace past the well never rises above its line.
    double Crest = 0;
};

struct ResultSummary {
    std::uint8_t Kind = MethodGradient; // MethodValue
    bool Refused = false;
    std::string Reason;     // why it was refused
    double Sensitivity = 0; // per Angstrom of displacement; for the global fit along the trace
    double Force = 0;       // F ad, nN
    double StepWidth = 0;   // S, Angstrom
    // The contact model of a method that has one (the method table's Model): evaluated mirrored
    // when its Mirrored is set (only a method that mirrors sets it).
    std::optional<ContactModelFit> Model;
    // Trace indices of the contact-side and free-side break points (the gradient's start and
    // end). For a model without them, the points nearest its break points are taken.
    std::optional<std::size_t> BreakLowIndex, BreakHighIndex;
    // Set for a curve whose force in newtons is formed from its calibration.
    std::optional<CalibratedCheck> Calibrated;
};

struct Quality {
    ResultStatus State = ResultStatus::Ok;
    std::string Reason;             // the refusal's reason
    std::vector<std::string> Flags; // tokens of namespace flag, in the order listed above
    std::optional<double> BaselineNoise;
    std::optional<double> Objective; // the model's sum of squared residuals (less a saturated run)
    std::optional<double> ResidualRms;

    std::string FlagText() const; // the flags joined by ";"
    bool Has(const char* token) const;
};

// The status and flags of a result on the trace x (displacement, Angstrom) and y (deflection) in
// trace order. The spans must be of equal length; a mismatch is reported as refused.
Quality AssessResult(std::span<const double> x, std::span<const double> y,
                     const ResultSummary& result);

// The value of a result's model line at trace point k, as its method evaluates it (the method
// table's LineValue: the six-parameter model, or for the gradient the three lines through points
// 0, start, end and the last). Empty where the result has no model line or it is undefined
// there.
std::optional<double> ModelLineValue(std::span<const double> x, std::span<const double> y,
                                     const ResultSummary& result, std::size_t k);

} // namespace quorvex::fits

// ---- The record: the assessment of the result record of a curve ------------------------------

namespace quorvex::fits {

// The summary of the record's result on the curve's retreat trace. Refused: the record's Status
// says so (set by RunFit when the fit gave no result), except for a manual sensitivity, which is
// a result of its own.
ResultSummary Summarise(const ForceCurve& curve, const FitResult& result);

// The assessment of the record's result on its retreat trace (the float columns as double).
Quality AssessRecord(const ForceCurve& curve, const FitResult& result);

// Assesses the record's result and stores its status, flags and reason in the record. Called in
// the core after every fit (RunFit) and by the windows after every measurement.
Quality AssessInto(const ForceCurve& curve, FitResult& result);

} // namespace quorvex::fits

namespace quorvex {

// Runs the method's fit (fits/Methods.h) on the curve and assesses the result into the record:
// a fit that gives no result ("Incorrect fit.") is refused, with the fit's reason. Returns true
// when the caller must show "Incorrect fit."; false (and nothing changed) for a method without
// a fit.
bool RunFit(std::uint8_t method, const ForceCurve& curve, float springConstant, FitResult& result);

} // namespace quorvex

// The analysis of one curve just read, the same for the windows and the batch mode: ranged,
// fitted with the method, assessed, and its result finished (fits/FinishedResult.h) with the
// indentation fit when one is asked for. The log line, the exports and the results row are made
// from what it leaves.
#pragma once

#include "curve/ForceCurve.h"
#include "fits/FinishedResult.h"
#include "fits/Indentation.h"
#include "fits/Methods.h"
#include "fits/Viscoelastic.h"

#include <cstdint>

namespace quorvex {

// What the analysis takes from its user.
struct AnalysisChoice {
    // A row of the method table, or MethodByCurve for each curve's default method.
    std::uint8_t Method = MethodByCurve;
    // The spring constant of a curve that carries none.
    float ParameterSpring = DefaultSpringConstant;
    // With a model set, the indentation fit of each curve as well.
    const fits::IndentSettings* Indentation = nullptr;
    // With it enabled (and a model set), the viscoelastic fit of each curve as well.
    const fits::ViscoSettings* Viscoelastic = nullptr;
};

struct AnalysedCurve {
    bool FitFailed = false; // the fit gave no result ("Incorrect fit.")
    fits::FinishedResult Finished;
};

// Fits the ranged curve with the method and the spring constant and finishes the result; the
// fit starts from record (the windows keep theirs from one curve to the next). A method without
// a fit gives a refused result.
AnalysedCurve FitCurve(const ForceCurve& curve, std::uint8_t method, float springConstant,
                       FitResult record = {}, const fits::IndentSettings* indentation = nullptr,
                       const fits::ViscoSettings* viscoelastic = nullptr);

// The analysis of a curve just read: ranged, marked loaded and fitted (FitCurve) with the
// method the choice gives it and the spring constant it is analysed with (its own, else the
// choice's). A curve that cannot be analysed (its AnalysisProblem says why) is neither ranged
// nor fitted: its result is refused for that reason, names the method asked for, and is finished
// all the same (its calibrated adhesion and indentation fit are the curve's own).
AnalysedCurve AnalyseCurve(ForceCurve& curve, const AnalysisChoice& choice, FitResult record = {});

} // namespace quorvex

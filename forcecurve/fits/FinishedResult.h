// A curve's result as it is reported: the fit's record with what its quality assessment measured
// and the numbers formed from the curve beside it (the loading force, the adhesion read from the
// calibrated force, the calibration used, the indentation fit), formed once, so that whoever
// writes a result needs nothing of the curve's data.
#pragma once

#include "curve/ForceCurve.h"
#include "fits/Indentation.h"
#include "fits/Quality.h"
#include "fits/Viscoelastic.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::fits {

// The calibration a curve's force in newtons was formed with.
struct CalibrationUsed {
    // Where the spring constant came from: "file", "command line", "calibration table",
    // "default".
    std::string SpringSource;
    // The sensitivity (m/V) and where it came from, only where the file holds a detector signal
    // in volts (the only case in which a sensitivity formed the force).
    std::optional<double> Sensitivity;
    std::string SensitivitySource;
    double Spring = 0; // N/m, as the file or the calibration table gives it
};

struct FinishedResult {
    FitResult Fit;            // with its status, flags and reason from the quality checks
    float SpringConstant = 0; // the spring constant the curve was analysed with
    // The curve it belongs to: its file (empty for a curve made in memory), whether that file
    // holds several, its index in its file, its retreat points (ValidPoints) and its point count
    // as the record holds it (the log's "n points"), and its grid indices in a map.
    std::string File;
    bool OneOfSeveral = false;
    std::size_t Index = 0;
    int Points = 0;
    int PointCount = 0;
    std::optional<std::int64_t> GridX, GridY;
    // The words every writer uses, formed from Fit: the method table's key (empty for a value
    // outside the table); the status, "refused" for a refused result (IsRefused), "flagged" for
    // a result with flags, else as the record holds it; the flags joined by ";"; the record's
    // reason (for a refused result why it is refused, "Incorrect fit." where the record gives
    // none).
    std::string Method() const;
    std::string Status() const;
    std::string Flags() const;
    std::string Reason() const;
    bool Refused() const;
    // The loading force as the log line writes it, always (LoadingForceOf: 0 where it has none).
    double LoggedLoadingForce = 0;
    // What the quality assessment of Fit measured.
    std::optional<double> Objective, BaselineNoise;
    // The loading force as the log writes it (LoadingForceOf), where it has a meaning: a result
    // with a sensitivity, or any result of a calibrated curve.
    std::optional<double> LoadingForce;
    // The adhesion read from the curve's own force (CalibratedAdhesion), nN.
    std::optional<double> CalibratedAdhesion;
    // For a curve whose force in newtons is formed from its calibration (CalibratedSpring); empty
    // for a curve of the legacy rule.
    std::optional<CalibrationUsed> Calibration;
    // The indentation fit, when one was asked for.
    std::optional<IndentOutcome> Indentation;
    // The viscoelastic fit, when one was asked for.
    std::optional<ViscoOutcome> Viscoelastic;
};

// Whether a result is refused: by its quality checks, or a fit that gave no result, whether or
// not the checks have said so yet. A refused result shows no numbers of its fit and no fit line.
bool IsRefused(const FitResult& result);

// The result finished on the curve it was fitted on (ranged; or, for a curve that could not be
// analysed, as it was read), analysed with this spring constant. The indentation is left empty.
FinishedResult Finish(const ForceCurve& curve, const FitResult& result, float springConstant);

} // namespace quorvex::fits

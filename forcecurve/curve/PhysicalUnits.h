// From a curve as a file holds it to the curve under analysis: the one place where physical
// units meet the analysis record.
#pragma once

#include "curve/ForceCurve.h"
#include "curve/SourceCurve.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// Calibration given from outside the file. SpringConstant and Sensitivity (the command line) fill
// in what a file lacks; a file's own values are kept. ReplaceSpring and ReplaceSensitivity (a row
// of the calibration table) replace the file's values: the force is formed again from the raw
// signal (volts x sensitivity x spring constant where the file has volts; a deflection in metres
// x the new spring constant; for a file of forces in newtons a new spring constant changes only
// the deflection F / k, and a new sensitivity cannot apply: the curve's Origin.Calibration.Ignored
// says so).
struct Calibration {
    std::optional<double> SpringConstant;                    // N/m
    std::optional<double> Sensitivity;                       // m/V
    std::optional<double> ReplaceSpring = std::nullopt;      // N/m
    std::optional<double> ReplaceSensitivity = std::nullopt; // m/V
    // The spring constant that forms the deflection F / k of a file of forces in newtons that
    // gives none (the Parameters' or --spring's default): its forces do not depend on it. It is
    // not written into the curve's metadata (the curve's Origin.Calibration.FormingSpring holds
    // it).
    std::optional<double> NewtonSpring = std::nullopt; // N/m
};

inline constexpr const char* SourceFile = "file";
inline constexpr const char* SourceCommandLine = "command line";
inline constexpr const char* SourceTable = "calibration table";
inline constexpr const char* SourceDefault = "default";

// Fills the analysis record from the curve as read, moving its columns:
// - legacy curves: the three columns as read, PointCount their length;
// - every other curve: the retract segment (1) is the retreat trace, the approach segment (0)
//   the approach trace, each with its own displacement = piezo height in Angstrom (the measured
//   height where the file has no piezo height); deflection = force / spring constant in nm
//   (a deflection in metres in nm, one in volts through the sensitivity); the point in contact
//   first and the free baseline last: the retract segment in time order, the approach segment
//   reversed (a segment whose time runs backwards is turned round first). Nothing is resampled.
// A curve whose force in newtons cannot be formed (no spring constant; no sensitivity where the
// deflection is in volts) is still mapped with its deflection in its own unit, and
// Origin.Calibration.Problem says why. Returns false with reason when the curve cannot be analysed
// at all (no retract segment, no height, a segment of another modality). Does not range or fit.
// With keepUnanalysable, a curve read whole that has no retract segment (an approach only) is
// mapped all the same, for its export: no retreat points, its approach trace, and
// AnalysisProblem saying why it cannot be ranged or fitted.
// With holdExperiments, a curve of a hold experiment (creep-compliance: approach, pause,
// retract; stress-relaxation: pause, approach, pause, retract) is mapped too, every segment
// before the retract taken as the approach (the segment column renumbered so), for the
// viscoelastic fit over the ramp and the hold; otherwise it is refused.
bool MapToAnalysis(SourceCurve&& source, const Calibration& given, ForceCurve& out,
                   std::string& reason, bool keepUnanalysable = false,
                   bool holdExperiments = false);

// The indices of the points of segment which (0 approach, 1 retract) among the first `points`,
// in time order: a segment whose time column (where it has `points` values) runs backwards is
// turned round. The analysis record and the calibrated adhesion take their traces from it.
std::vector<std::size_t> SegmentInTimeOrder(const SourceCurve& source, std::uint8_t which,
                                            std::size_t points);

// The height column a curve is analysed on: the piezo height, or the measured height where the
// file has no piezo height (m, one value per point like source.Deflection).
const std::vector<double>& AnalysisHeight(const SourceCurve& source);

// The setpoint in newtons of a setpoint the file gives in volts: (volts x spring constant) x
// sensitivity.
double SetpointNewtons(double volts, double springConstant, double sensitivity);

// The force in newtons of one value of source.Deflection, formed with the calibration in meta
// in the order SourceCurve describes (a JPK volt channel through its sensitivity first). A force
// column is scaled by its prefix only. The .tab export and the results row's calibrated adhesion
// both form their forces here.
double SiForce(const SourceCurve& source, const CurveMetadata& meta, double value);

// The spring constant a curve is analysed with: its own (from the file or the command line)
// where it has one, otherwise the one of the Parameters.
float AnalysisSpringConstant(const ForceCurve& curve, float parameters);

} // namespace quorvex

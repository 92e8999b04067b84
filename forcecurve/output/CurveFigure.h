// What the Analysis window's Curve tab shows of the loaded curve: the two traces in physical
// units where a scale is known, the fit line, the break and picked points, and the results.
// Plain data; the window only draws it.
#pragma once

#include "curve/ForceCurve.h"
#include "curve/PlotView.h"
#include "fits/FinishedResult.h"
#include "fits/Indentation.h"
#include "fits/Viscoelastic.h"
#include "output/Series.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include <string>
#include <vector>

namespace quorvex {

struct PlotPoints {
    std::vector<double> X, Y;
};

// The points picked with the plot window's tools, as indices into the retreat trace.
struct CurvePicks {
    std::vector<int> Fs, Sensitivity;
};

struct CurveFigure {
    bool Loaded = false;
    std::string File;      // the path of the curve's file
    std::size_t Curve = 0; // the curve's index within its file
    std::string Name;      // the path, or PATH#INDEX for a curve of a file of several
    std::optional<std::int64_t> GridX, GridY; // its place in a force map
    // True when x is the displacement in nm and y the force in nN; otherwise x is the
    // displacement in nm and y the deflection in the file's unit.
    bool Scaled = false;
    // True when the force is the file's own calibrated one (spring constant x deflection), not
    // one formed from the fitted sensitivity.
    bool FileForce = false;
    // True when y is the deflection of an instrument file as it gives it (nm, N or V), not a
    // force: its sign is that of the force (pressing positive, adhesion negative).
    bool FileDeflection = false;
    std::string XLabel, XUnit, YLabel, YUnit; // UTF-8
    PlotPoints Approach, Retract, FitLine, BreakPoints, PickedPoints;
    // The indentation model's line and its contact point, in the figure's units, when the curve
    // has an indentation result; empty otherwise. The pictures draw them where present.
    PlotPoints ModelLine, ContactPoint;
    // E against indentation depth at the fitted contact point (x nm, y Pa) and its interval's
    // bounds (same x), when --export-edepth formed it; empty otherwise.
    PlotPoints EDepth, EDepthLow, EDepthHigh;
    // True once AddIndentationToPicture put the traces' x in the fit's frame (the tip position,
    // nm).
    bool FitFrame = false;
    // The viscoelastic model of an ok or flagged power-law fit, in nN: against the traces' x
    // over the approach and the retract (where the traces are in the fit's frame), and against
    // the time since the approach's first point (s) with the measured force beside it, for the
    // small panel beneath the plot. Empty otherwise.
    PlotPoints ViscoApproach, ViscoRetract, ViscoTimeForce, ViscoTimeModel;
    // The viscoelastic fit's result for the picture's corner ("E0 1000 Pa, beta 0.25, ok");
    // empty without one.
    std::string Viscoelastic;
    // The pull-off step a picture draws on the retract trace (PullOffStepOf), for a result that
    // is not refused whose trace is a force or a deflection of the force's sign; empty otherwise.
    std::optional<PullOffStep> PullOff;
    // The indentation fit's result for the picture's corner ("E 1.474e+04 Pa, ok"); empty
    // without one.
    std::string Indentation;
    // The panel of an ok or flagged indentation fit beneath the plot, against the indentation
    // depth (contact point minus tip position, nm) from just before the contact point to the
    // deepest point: the measured force and the model's (nN), the residual, measured minus model
    // (nN), and the depths of the fitted range's ends (the points inside --indent-range). Empty
    // otherwise.
    PlotPoints IndentForce, IndentModel, IndentResidual;
    double IndentFitLow = 0, IndentFitHigh = 0;
    // The indentation fit's flags, joined by ";", named beneath the status; empty without any.
    std::string IndentFlags;

    std::string Method; // the method table's key: "simplex", "gradient", "manual", ...
    double Fad = 0;     // nN; NaN for a refused result
    double S = 0;       // Angstrom; NaN for a refused result
    double Sensitivity = 0;
    double SpringConstant = 0; // N/m
    double Findent = 0;        // loading force as the log writes it, nN
    // A curve whose forces are formed from its calibration (F ad = k x the step of the fitted
    // deflection): the spring constant as the file or the calibration table gives it, its
    // sensitivity (m/V, where the force is formed from volts) and where each came from.
    bool Calibrated = false;
    double CalibratedSpring = 0; // N/m
    std::string SpringSource;
    std::optional<double> CalibrationSensitivity; // m/V
    std::string SensitivitySource;
    std::int64_t Points = 0;
    std::string Status; // "ok", "flagged" or "refused"
    std::string Flags;  // tokens joined by ";"
    std::string Reason; // why a refused result is refused
};

// The figure of the record the main window holds. The force scale, in this order:
// - a curve whose file gives a calibrated force (Calibration.PhysicalDeflection: the deflection
//   is the cantilever deflection in nm formed with the file's calibration): F = k d nN with the
//   spring constant k (N/m) the deflection was formed with (the file's own, or for a file of
//   forces that gives none the one that formed its deflection F / k, CalibratedSpring), so the
//   force is the file's own; each trace over its own heights, as the file gives them;
// - otherwise, with a usable fitted sensitivity s (deflection per Angstrom) and spring constant
//   k: F = 0.1 k (y0 - y) / s nN for a deflection y, with y0 the free baseline (the mean of the
//   last tenth of the retract trace), so that a force pressing on the surface is positive and
//   adhesion negative;
// - otherwise the deflection as the file gives it, in its unit.
// Method, status, flags, reason and the numbers come from the finished result. file names the
// curve's file where the result does not (a curve made in memory).
CurveFigure MakeCurveFigure(const ForceCurve& curve, const fits::FinishedResult& finished,
                            const CurvePicks& picks, const std::string& file);

// The figure of a curve's picture file: as MakeCurveFigure, but where the file's own force is drawn
// (FileForce) and the file gives its spring constant, x is the tip position, piezo height plus
// cantilever deflection (height + F / k), in nm, for every trace and line; otherwise the
// displacement as MakeCurveFigure gives it. A curve of an instrument file without its own force
// shows its deflection in the file's unit (never a force formed from the fitted sensitivity); a
// legacy curve is as MakeCurveFigure gives it. A well
// result's fit line follows the retract trace from its first point to where the well is back on
// the free-end line, then that line to the far end.
CurveFigure MakeCurvePictureFigure(const ForceCurve& curve, const fits::FinishedResult& finished,
                                   const std::string& file);

// The results part of the figure alone (no points), all of it from the finished result.
CurveFigure ResultsFigureOf(const fits::FinishedResult& finished, const std::string& file);

// Adds an ok or flagged indentation fit to a curve picture (MakeCurvePictureFigure) of curve: the
// picture's x turned into the fit's frame, the tip position from the height the fit took (the
// measured height where the file has one), so that the contact point stands where the results
// table gives it, and the axis named after that frame; the model's force at each fitted point of
// the segment, and the contact point on the model's baseline; the indentation panel's points
// (from a tenth of the deepest indentation before the contact point on), its fitted range and the
// fit's flags. Where the picture's other trace is
// not that segment point for point, the frame stays the picture's and the contact point is drawn
// at the fitted point nearest it. Nothing is added where the picture's trace is not the fitted
// segment point for point (a legacy figure, another count).
void AddIndentationToPicture(const fits::IndentSettings& settings,
                             const fits::IndentOutcome& outcome, const ForceCurve& curve,
                             CurveFigure& figure);

// Adds a power-law viscoelastic fit (FitViscoelastic with the tip model of settings) to a curve
// picture, after AddIndentationToPicture: its result for the corner, and where the picture
// draws the file's force its model lines, against the traces' x where they are in the fit's
// frame and against time.
void AddViscoelasticToPicture(const fits::IndentSettings& settings,
                              const fits::ViscoOutcome& outcome, CurveFigure& figure);

} // namespace quorvex

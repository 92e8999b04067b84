// What the Analysis window's Curve tab shows of the loaded curve: the two traces in physical
// units where a scale is known, the fit line, the break and picked points, and the results.
// Plain data; the window only draws it.
#pragma once

#include "ForceCurve.h"
#include "output/Series.h"

#include <cstdint>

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

struct CurveView {
    bool Loaded = false;
    std::string File;
    // True when x is the displacement in nm and y the force in nN; otherwise x is the
    // displacement in nm and y the deflection in the file's unit.
    bool Scaled = false;
    std::string XLabel, XUnit, YLabel, YUnit; // UTF-8
    PlotPoints Approach, Retract, FitLine, BreakPoints, PickedPoints;

    std::string Method; // "simplex", "gradient", "manual"
    double Fad = 0;     // nN
    double S = 0;       // Angstrom
    double Sensitivity = 0;
    double SpringConstant = 0; // N/m
    double Findent = 0;        // loading force as the log writes it, nN
    std::int64_t Points = 0;
    std::string Status, Flags;
};

// The view of the record the main window holds. The force scale: F = 0.1 k (y0 - y) / s nN for
// a deflection y, the sensitivity s (deflection per Angstrom) and the spring constant k (N/m),
// with y0 the free baseline (the mean of the last tenth of the retract trace), so that a force
// pressing on the surface is positive and adhesion negative. Without a usable sensitivity and
// spring constant the deflection is shown as the file gives it.
CurveView MakeCurveView(const ForceCurve& curve, const FitResult& result, float springConstant,
                        const CurvePicks& picks, const std::string& file);

// The row of the series that logging this view's results adds (the log line's values).
SeriesRow SeriesRowOf(const CurveView& view);

} // namespace quorvex

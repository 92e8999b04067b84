// The Curve tab's picture of the loaded record: units, force scale, fit line, break and picked
// points.
#include "output/CurveFigure.h"
#include "output/ResultsRows.h"

#include "curve/PhysicalUnits.h"
#include "curve/Ranging.h"
#include "fits/Fits.h"
#include "fits/Methods.h"
#include "fits/Well.h"
#include "formats/CurveReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

using namespace quorvex;

namespace {

// A contact line falling to a pull-off minimum, a sharp rise and a flat baseline at 0.
ForceCurve LoadedCurve() {
    std::string text = "h1\nh2\nh3\nh4\nh5\n";
    for (int i = 0; i < 100; ++i) {
        const int d = 10 * i;
        const int r = i < 40 ? 200 - 10 * i : i < 45 ? -190 + 38 * (i - 39) : 0;
        const int a = i < 30 ? 200 - 10 * i : 0;
        text += std::to_string(d) + "," + std::to_string(r) + "," + std::to_string(a) + "\n";
    }
    ForceCurve curve;
    EXPECT_EQ(ReadCurveData(text, curve).Outcome, ReadOutcome::Read);
    RangeCurve(curve);
    curve.Loaded = true;
    return curve;
}

} // namespace

TEST(CurveFigure, ForceInNanonewtonOnceSensitivityAndSpringConstantGiveTheScale) {
    const ForceCurve curve = LoadedCurve();
    FitResult result;
    ASSERT_FALSE(SimplexFit(curve, 0.06f, result));
    const CurveFigure v =
        MakeCurveFigure(curve, fits::Finish(curve, result, 0.06f), {}, "/d/curve.txt");
    ASSERT_TRUE(v.Loaded);
    EXPECT_TRUE(v.Scaled);
    EXPECT_EQ(v.XUnit, "nm");
    EXPECT_EQ(v.YUnit, "nN");
    EXPECT_EQ(v.Method, "simplex");
    EXPECT_EQ(v.Status, "ok");
    EXPECT_FLOAT_EQ(v.Fad, result.FsForce);
    ASSERT_EQ(v.Retract.X.size(), 100u);
    ASSERT_EQ(v.Approach.X.size(), 100u);
    EXPECT_DOUBLE_EQ(v.Retract.X[10], 10.0); // 100 Angstrom
    // The baseline is zero force; the contact line is pressing (positive) and falls with slope
    // -0.1 k nN per Angstrom whatever the sign of the sensitivity.
    EXPECT_NEAR(v.Retract.Y[99], 0, 1e-9);
    EXPECT_GT(v.Retract.Y[0], 0);
    const double slope = (v.Retract.Y[20] - v.Retract.Y[10]) / (v.Retract.X[20] - v.Retract.X[10]);
    EXPECT_NEAR(slope, -0.06, 0.006); // nN per nm = 0.1 k per Angstrom x 10
    // The pull-off minimum is an adhesive (negative) force of about F ad.
    double lowest = 0;
    for (double y : v.Retract.Y) lowest = std::min(lowest, y);
    EXPECT_NEAR(-lowest, v.Fad, 0.25 * v.Fad);
    EXPECT_EQ(v.FitLine.X.size(), 4u);
    EXPECT_EQ(v.BreakPoints.X.size(), 2u);
    EXPECT_DOUBLE_EQ(v.BreakPoints.X[0], 0.1 * result.ContactModel.BreakLow);
}

TEST(CurveFigure, DeflectionAsReadWithoutAScale) {
    const ForceCurve curve = LoadedCurve();
    FitResult result; // no fit yet: sensitivity 0
    for (float k : {0.06f, 0.0f}) {
        FitResult r = result;
        if (k == 0) {
            ASSERT_FALSE(GradientFit(curve, 0.06f, r));
        }
        const CurveFigure v = MakeCurveFigure(curve, fits::Finish(curve, r, k), {}, "c.txt");
        EXPECT_FALSE(v.Scaled);
        EXPECT_EQ(v.YLabel, "deflection");
        EXPECT_EQ(v.YUnit, "file unit");
        EXPECT_DOUBLE_EQ(v.Retract.Y[0], 200);
        EXPECT_DOUBLE_EQ(v.Approach.Y[0], 200);
    }
    ForceCurve empty;
    const CurveFigure none = MakeCurveFigure(empty, fits::Finish(empty, result, 0.06f), {}, "");
    EXPECT_FALSE(none.Loaded);
    EXPECT_TRUE(none.Retract.X.empty());
}

TEST(CurveFigure, GradientAndManualLinesAndPickedPoints) {
    const ForceCurve curve = LoadedCurve();
    FitResult result;
    ASSERT_FALSE(GradientFit(curve, 0.06f, result));
    CurveFigure v =
        MakeCurveFigure(curve, fits::Finish(curve, result, 0.06f), {{39, 45}, {}}, "c.txt");
    EXPECT_EQ(v.Method, "gradient");
    ASSERT_EQ(v.FitLine.X.size(), 4u);
    EXPECT_DOUBLE_EQ(v.FitLine.X[1], 0.1 * curve.Displacement[result.Gradient.GradientStart]);
    ASSERT_EQ(v.BreakPoints.X.size(), 2u);
    ASSERT_EQ(v.PickedPoints.X.size(), 2u);
    EXPECT_DOUBLE_EQ(v.PickedPoints.X[1], 45.0);

    result.ResultMethod = MethodManual;
    v = MakeCurveFigure(curve, fits::Finish(curve, result, 0.06f), {{}, {5, 20, 500, -1}}, "c.txt");
    EXPECT_EQ(v.Method, "manual");
    EXPECT_EQ(v.FitLine.X.size(), 2u); // indices outside the curve are left out
    EXPECT_EQ(v.PickedPoints.X.size(), 2u);

    result.ResultMethod = MethodSimplex;
    result.FitFailed = true;
    v = MakeCurveFigure(curve, fits::Finish(curve, result, 0.06f), {}, "c.txt");
    EXPECT_EQ(v.Status, "refused");
    EXPECT_TRUE(v.FitLine.X.empty());
}

namespace {

// A calibrated curve as a file gives it: force in newtons, piezo heights in metres, an approach
// of 30 points and a retract of 50, the retract with a pull-off dip of -0.4 nN.
ForceCurve CalibratedCurve(double springConstant) {
    SourceCurve s;
    s.File = "/maps/calibrated.jpk-force";
    s.Unit = DeflectionUnit::Newton;
    for (int i = 0; i < 30; ++i) { // approach: from far (2 um) down to the surface (0)
        s.HeightPiezo.push_back(2e-6 * (29 - i) / 29.0);
        s.Deflection.push_back(i < 25 ? 0.0 : 1e-9 * (i - 24));
        s.Segment.push_back(0);
    }
    for (int i = 0; i < 50; ++i) { // retract: from the surface up to 1.5 um
        s.HeightPiezo.push_back(1.5e-6 * i / 49.0);
        s.Deflection.push_back(i < 5 ? 1e-9 * (4 - i) : i < 10 ? -0.4e-9 : 0.0);
        s.Segment.push_back(1);
    }
    s.Meta.SpringConstant = springConstant;
    ForceCurve curve;
    std::string reason;
    EXPECT_TRUE(MapToAnalysis(std::move(s), {}, curve, reason)) << reason;
    RangeCurve(curve);
    curve.Loaded = true;
    return curve;
}

} // namespace

TEST(CurveFigure, ACalibratedFileGivesItsOwnForceOverEachTracesOwnHeights) {
    const ForceCurve curve = CalibratedCurve(0.05);
    ASSERT_TRUE(curve.Origin.Calibration.PhysicalDeflection);
    FitResult result;
    GradientFit(curve, 0.05f, result);
    const CurveFigure v = MakeCurveFigure(curve, fits::Finish(curve, result, 0.05f), {}, "");
    ASSERT_TRUE(v.Loaded);
    EXPECT_TRUE(v.Scaled);
    EXPECT_TRUE(v.FileForce);
    EXPECT_EQ(v.YUnit, "nN");
    EXPECT_EQ(v.File, "/maps/calibrated.jpk-force");
    ASSERT_EQ(v.Approach.X.size(), 30u);
    ASSERT_EQ(v.Retract.X.size(), 50u);
    // Contact first: the retract from the surface, the approach reversed; heights in nm.
    EXPECT_NEAR(v.Retract.X.front(), 0, 1e-6);
    EXPECT_NEAR(v.Retract.X.back(), 1500, 1e-3);
    EXPECT_NEAR(v.Approach.X.back(), 2000, 1e-3);
    // The file's force in nN, not rescaled by the fit's sensitivity.
    EXPECT_NEAR(v.Retract.Y[0], 4, 1e-5);
    EXPECT_NEAR(v.Retract.Y[7], -0.4, 1e-6);
    EXPECT_NEAR(v.Retract.Y[40], 0, 1e-9);
    EXPECT_NEAR(v.Approach.Y[0], 5, 1e-5);
}

TEST(CurveFigure, AnUncalibratedFileShowsItsDeflectionInItsUnit) {
    struct Case {
        DeflectionUnit Unit;
        std::optional<double> Sensitivity;
        const char* Shown;
    } cases[] = {{DeflectionUnit::Volt, std::nullopt, "V"},
                 {DeflectionUnit::Volt, 5e-8, "nm"},
                 {DeflectionUnit::Newton, std::nullopt, "N"}};
    for (const Case& c : cases) {
        SourceCurve s;
        s.Unit = c.Unit;
        for (int i = 0; i < 20; ++i) {
            s.HeightPiezo.push_back(1e-8 * i);
            s.Deflection.push_back(i < 5 ? 0.1 * (5 - i) : 0);
            s.Segment.push_back(1);
        }
        s.Meta.Sensitivity = c.Sensitivity;
        ForceCurve curve;
        std::string reason;
        ASSERT_TRUE(MapToAnalysis(std::move(s), {}, curve, reason)) << reason;
        curve.Loaded = true;
        const CurveFigure v =
            MakeCurveFigure(curve, fits::Finish(curve, FitResult{}, 0.06f), {}, "f.tab");
        EXPECT_FALSE(v.Scaled) << c.Shown;
        EXPECT_EQ(v.YLabel, "deflection");
        EXPECT_EQ(v.YUnit, c.Shown);
    }
}

TEST(CurveFigure, StatusFlagsAndReasonComeFromTheRecord) {
    const ForceCurve curve = LoadedCurve();
    FitResult result;
    ASSERT_FALSE(GradientFit(curve, 0.06f, result));
    result.Status = ResultStatus::Flagged;
    result.Flags = {"break-near-end", "residual"};
    CurveFigure v = MakeCurveFigure(curve, fits::Finish(curve, result, 0.06f), {}, "c.txt");
    EXPECT_EQ(v.Status, "flagged");
    EXPECT_EQ(v.Flags, "break-near-end;residual");
    EXPECT_EQ(v.FitLine.X.size(), 4u);
    SeriesRow row = output::SeriesRowOf(fits::Finish(curve, result, 0.06f), "c.txt");
    EXPECT_EQ(Classify(row), RowClass::Flagged);

    result.Status = ResultStatus::Refused;
    result.Flags = {"saturated"};
    result.Reason = "no contact region";
    v = MakeCurveFigure(curve, fits::Finish(curve, result, 0.06f), {}, "c.txt");
    EXPECT_EQ(v.Status, "refused");
    EXPECT_EQ(v.Reason, "no contact region");
    EXPECT_TRUE(v.FitLine.X.empty()) << "a refused result draws no line";
    EXPECT_EQ(Classify(output::SeriesRowOf(fits::Finish(curve, result, 0.06f), "c.txt")),
              RowClass::Refused);
}

// A curve's picture file: the file's force against the tip position; an instrument file without
// a force its deflection, never a force from a fitted slope; a legacy curve as the window has it.
TEST(CurvePictureFigure, TipPositionForAFilesForceItsDeflectionOtherwise) {
    const ForceCurve calibrated = CalibratedCurve(0.05);
    FitResult result;
    GradientFit(calibrated, 0.05f, result);
    const CurveFigure window =
        MakeCurveFigure(calibrated, fits::Finish(calibrated, result, 0.05f), {}, "");
    const CurveFigure picture =
        MakeCurvePictureFigure(calibrated, fits::Finish(calibrated, result, 0.05f), "");
    EXPECT_EQ(picture.XLabel, "tip position");
    EXPECT_EQ(picture.XUnit, "nm");
    EXPECT_EQ(picture.YUnit, "nN");
    ASSERT_EQ(picture.Retract.X.size(), window.Retract.X.size());
    // Height plus deflection: 4 nN on 0.05 N/m is 80 nm of deflection at the surface.
    EXPECT_NEAR(picture.Retract.X[0] - window.Retract.X[0], 80, 1e-3);
    for (std::size_t i = 0; i < window.Retract.X.size(); ++i) {
        EXPECT_NEAR(picture.Retract.X[i], window.Retract.X[i] + window.Retract.Y[i] / 0.05, 1e-6);
        EXPECT_EQ(picture.Retract.Y[i], window.Retract.Y[i]);
    }
    ASSERT_EQ(picture.FitLine.X.size(), window.FitLine.X.size());
    for (std::size_t i = 0; i < window.FitLine.X.size(); ++i)
        EXPECT_NEAR(picture.FitLine.X[i], window.FitLine.X[i] + window.FitLine.Y[i] / 0.05, 1e-6);

    // The same curve in volts without a spring constant: a fit gives a sensitivity, the window
    // forms a force from it, the picture keeps the file's deflection.
    SourceCurve s;
    s.File = "/d/volts.jpk-force";
    s.Unit = DeflectionUnit::Volt;
    for (int i = 0; i < 100; ++i) {
        s.HeightPiezo.push_back(1e-9 * i);
        s.Deflection.push_back(i < 40 ? 0.2 - 0.005 * i : i < 45 ? -0.05 : 0);
        s.Segment.push_back(1);
    }
    ForceCurve volts;
    std::string reason;
    ASSERT_TRUE(MapToAnalysis(std::move(s), {}, volts, reason)) << reason;
    RangeCurve(volts);
    volts.Loaded = true;
    FitResult fitted;
    ASSERT_FALSE(GradientFit(volts, 0.06f, fitted));
    ASSERT_TRUE(MakeCurveFigure(volts, fits::Finish(volts, fitted, 0.06f), {}, "").Scaled);
    const CurveFigure deflection =
        MakeCurvePictureFigure(volts, fits::Finish(volts, fitted, 0.06f), "");
    EXPECT_FALSE(deflection.Scaled);
    EXPECT_TRUE(deflection.FileDeflection);
    EXPECT_EQ(deflection.XLabel, "displacement");
    EXPECT_EQ(deflection.YUnit, "V");
    EXPECT_NEAR(deflection.Retract.Y[0], 0.2, 1e-6);

    // A legacy curve: as the Analysis window draws it.
    const ForceCurve legacy = LoadedCurve();
    FitResult simplex;
    ASSERT_FALSE(SimplexFit(legacy, 0.06f, simplex));
    const CurveFigure shown =
        MakeCurveFigure(legacy, fits::Finish(legacy, simplex, 0.06f), {}, "c.txt");
    const CurveFigure drawn =
        MakeCurvePictureFigure(legacy, fits::Finish(legacy, simplex, 0.06f), "c.txt");
    EXPECT_TRUE(drawn.Scaled);
    EXPECT_FALSE(drawn.FileDeflection);
    EXPECT_EQ(drawn.XLabel, shown.XLabel);
    EXPECT_EQ(drawn.Retract.X, shown.Retract.X);
    EXPECT_EQ(drawn.Retract.Y, shown.Retract.Y);
}

TEST(CurvePictureFigure, AnApproachAloneIsDrawnAllTheSame) {
    SourceCurve s;
    s.File = "/d/approach.jpk-force";
    s.Unit = DeflectionUnit::Newton;
    s.Meta.SpringConstant = 0.05;
    for (int i = 0; i < 20; ++i) {
        s.HeightPiezo.push_back(1e-9 * (19 - i));
        s.Deflection.push_back(i < 15 ? 0.0 : 1e-10 * (i - 14));
        s.Segment.push_back(0);
    }
    ForceCurve curve;
    std::string reason;
    ASSERT_TRUE(MapToAnalysis(std::move(s), {}, curve, reason, true)) << reason;
    ASSERT_FALSE(curve.AnalysisProblem.empty());
    FitResult refused;
    refused.FitFailed = true;
    refused.Status = ResultStatus::Refused;
    refused.Reason = curve.AnalysisProblem;
    EXPECT_FALSE(MakeCurveFigure(curve, fits::Finish(curve, refused, 0.05f), {}, "").Loaded);
    const CurveFigure v = MakeCurvePictureFigure(curve, fits::Finish(curve, refused, 0.05f), "");
    EXPECT_TRUE(v.Loaded);
    EXPECT_EQ(v.Approach.X.size(), 20u);
    EXPECT_TRUE(v.Retract.X.empty());
    EXPECT_EQ(v.Status, "refused");
}

TEST(CurvePictureFigure, APullOffStepOnlyForAResultThatIsNotRefused) {
    // The file's force dips to -0.4 nN after contact: the step runs from the free baseline (0)
    // down to the dip, for an ok well fit; a refused one shows none, whatever the trace holds.
    const ForceCurve curve = CalibratedCurve(0.05);
    FitResult well;
    ASSERT_FALSE(WellFit(curve, 0.05f, well)) << well.Reason;
    const CurveFigure ok = MakeCurvePictureFigure(curve, fits::Finish(curve, well, 0.05f), "");
    ASSERT_NE(ok.Status, "refused");
    ASSERT_TRUE(ok.PullOff.has_value());
    EXPECT_NEAR(ok.Retract.Y[ok.PullOff->Lowest], -0.4, 1e-6);
    EXPECT_NEAR(ok.PullOff->Free, 0, 1e-9);

    FitResult refused = well;
    refused.FitFailed = true;
    refused.Status = ResultStatus::Refused;
    refused.Reason = "no point of the trace lies below its free-end line";
    const CurveFigure none = MakeCurvePictureFigure(curve, fits::Finish(curve, refused, 0.05f), "");
    EXPECT_EQ(none.Status, "refused");
    EXPECT_EQ(none.Retract.Y, ok.Retract.Y) << "the trace is drawn all the same";
    EXPECT_FALSE(none.PullOff.has_value());
}

TEST(CurveFigure, ARefusedResultShowsNoNumbersOfItsFitAndNoLine) {
    // Refused by the fit itself (its numbers zeroed, -0 among them) or by the quality checks
    // alone (its numbers kept): either way no F ad, no S, no fit line, no break points.
    const ForceCurve curve = LoadedCurve();
    struct Case {
        const char* Name;
        std::uint8_t Method;
        bool FitFailed;
        ResultStatus Status;
    };
    const Case cases[] = {
        {"a failed simplex fit before the checks", MethodSimplex, true, ResultStatus::Ok},
        {"a failed simplex fit", MethodSimplex, true, ResultStatus::Refused},
        {"a simplex fit the checks refused", MethodSimplex, false, ResultStatus::Refused},
        {"a gradient fit the checks refused", MethodGradient, false, ResultStatus::Refused},
    };
    for (const Case& c : cases) {
        FitResult result;
        ASSERT_FALSE(c.Method == MethodSimplex ? SimplexFit(curve, 0.06f, result)
                                               : GradientFit(curve, 0.06f, result));
        ASSERT_FALSE(MakeCurveFigure(curve, fits::Finish(curve, result, 0.06f), {}, "c.txt")
                         .FitLine.X.empty());
        result.FitFailed = c.FitFailed;
        result.Status = c.Status;
        if (c.FitFailed) {
            result.FsForce = -0.0f;
            result.FsDisplacement = -0.0f;
        }
        const CurveFigure v =
            MakeCurveFigure(curve, fits::Finish(curve, result, 0.06f), {}, "c.txt");
        EXPECT_EQ(v.Status, "refused") << c.Name;
        EXPECT_TRUE(std::isnan(v.Fad)) << c.Name << ": F ad " << v.Fad;
        EXPECT_TRUE(std::isnan(v.S)) << c.Name << ": S " << v.S;
        EXPECT_TRUE(v.FitLine.X.empty()) << c.Name;
        EXPECT_TRUE(v.BreakPoints.X.empty()) << c.Name;
        EXPECT_EQ(v.Retract.X.size(), 100u) << c.Name << ": the trace is drawn all the same";
    }
}

// A file of forces in newtons that gives no spring constant (as an AFM Workshop export): its
// deflection is formed as F / k with a default k, which no force depends on. The window's figure
// and the picture show the file's own force in nN, whatever k formed the deflection; the picture
// keeps the piezo displacement, since the tip position would need the cantilever's own k.
TEST(CurveFigure, AFileOfForcesWithoutASpringConstantShowsItsOwnForce) {
    for (const double formingSpring : {0.06, 0.5}) {
        SourceCurve s;
        s.File = "/d/workshop.csv";
        s.Unit = DeflectionUnit::Newton;
        s.DeflectionScale = 1e-9; // a column in nN
        std::vector<double> forces;
        for (int i = 0; i < 100; ++i) {
            const double f = i < 40 ? 3800 - 85 * i : i < 45 ? 400 : 1280; // nN
            forces.push_back(f);
            s.HeightPiezo.push_back(-1.8e-5 + 3e-8 * i);
            s.Deflection.push_back(f);
            s.Segment.push_back(1);
        }
        Calibration given;
        given.NewtonSpring = formingSpring;
        ForceCurve curve;
        std::string reason;
        ASSERT_TRUE(MapToAnalysis(std::move(s), given, curve, reason)) << reason;
        RangeCurve(curve);
        curve.Loaded = true;
        FitResult result;
        GradientFit(curve, static_cast<float>(formingSpring), result);
        const fits::FinishedResult finished =
            fits::Finish(curve, result, static_cast<float>(formingSpring));
        const CurveFigure window = MakeCurveFigure(curve, finished, {}, "");
        const CurveFigure picture = MakeCurvePictureFigure(curve, finished, "");
        for (const CurveFigure* v : {&window, &picture}) {
            SCOPED_TRACE(v == &window ? "window" : "picture");
            EXPECT_TRUE(v->FileForce);
            EXPECT_EQ(v->YLabel, "force");
            EXPECT_EQ(v->YUnit, "nN");
            EXPECT_EQ(v->XLabel, "displacement");
            ASSERT_EQ(v->Retract.Y.size(), forces.size());
            for (std::size_t i = 0; i < forces.size(); i += 11)
                EXPECT_NEAR(v->Retract.Y[i], forces[i], 1e-6 * forces[i])
                    << i << " k " << formingSpring;
            EXPECT_NEAR(v->Retract.X.front(), -18000, 1e-3);
        }
    }
}

namespace {

// A contact line that falls steeply to zero force, then a gradual well of 0.4 nN / k, its lowest
// point well away from the contact, and the free baseline.
ForceCurve GradualWellCurve(double springConstant) {
    SourceCurve s;
    s.File = "/maps/gradual.jpk-force";
    s.Unit = DeflectionUnit::Newton;
    for (int i = 0; i < 30; ++i) {
        s.HeightPiezo.push_back(2e-6 * (29 - i) / 29.0);
        s.Deflection.push_back(i < 25 ? 0.0 : 1e-9 * (i - 24));
        s.Segment.push_back(0);
    }
    constexpr double Pi = 3.14159265358979323846;
    for (int i = 0; i < 80; ++i) {
        s.HeightPiezo.push_back(2e-6 * i / 79.0);
        const double well = i > 4 && i < 40 ? -0.4e-9 * std::sin(Pi * (i - 4) / 36.0) : 0.0;
        s.Deflection.push_back(i < 5 ? 1e-9 * (4 - i) : well);
        s.Segment.push_back(1);
    }
    s.Meta.SpringConstant = springConstant;
    ForceCurve curve;
    std::string reason;
    EXPECT_TRUE(MapToAnalysis(std::move(s), {}, curve, reason)) << reason;
    RangeCurve(curve);
    curve.Loaded = true;
    return curve;
}

// The distance of p from the polyline, in units of the polyline's own extent each way.
double DistanceToTrace(const PlotPoints& trace, double px, double py) {
    const auto [x0, x1] = std::minmax_element(trace.X.begin(), trace.X.end());
    const auto [y0, y1] = std::minmax_element(trace.Y.begin(), trace.Y.end());
    const double sx = std::max(*x1 - *x0, 1e-30), sy = std::max(*y1 - *y0, 1e-30);
    double best = INFINITY;
    for (std::size_t i = 0; i + 1 < trace.X.size(); ++i) {
        const double ax = trace.X[i] / sx, ay = trace.Y[i] / sy;
        const double bx = trace.X[i + 1] / sx, by = trace.Y[i + 1] / sy;
        const double qx = px / sx, qy = py / sy;
        const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
        const double t =
            len > 0 ? std::clamp(((qx - ax) * dx + (qy - ay) * dy) / len, 0.0, 1.0) : 0;
        best = std::min(best, std::hypot(qx - ax - t * dx, qy - ay - t * dy));
    }
    return best;
}

} // namespace

TEST(CurvePictureFigure, TheWellsFitLineFollowsTheTraceIntoTheWell) {
    // Every segment of the line lies on the trace (its middle within 1 % of the trace's extent):
    // no straight cut from the first point to the minimum through empty space.
    const ForceCurve curve = GradualWellCurve(0.05);
    FitResult well;
    ASSERT_FALSE(WellFit(curve, 0.05f, well)) << well.Reason;
    const CurveFigure v = MakeCurvePictureFigure(curve, fits::Finish(curve, well, 0.05f), "");
    ASSERT_EQ(v.Method, "well");
    ASSERT_GE(v.FitLine.X.size(), 2u);
    const auto lowest = std::min_element(v.Retract.Y.begin(), v.Retract.Y.end());
    EXPECT_NEAR(*std::min_element(v.FitLine.Y.begin(), v.FitLine.Y.end()), *lowest, 1e-9)
        << "the line reaches the well's lowest point";
    for (std::size_t i = 0; i + 1 < v.FitLine.X.size(); ++i) {
        const double mx = (v.FitLine.X[i] + v.FitLine.X[i + 1]) / 2;
        const double my = (v.FitLine.Y[i] + v.FitLine.Y[i + 1]) / 2;
        EXPECT_LT(DistanceToTrace(v.Retract, mx, my), 0.01) << "segment " << i;
    }
    // The line still spans the trace to its far end, and the window's figure keeps the model.
    EXPECT_NEAR(v.FitLine.X.back(), v.Retract.X.back(), 1e-6);
    const CurveFigure window = MakeCurveFigure(curve, fits::Finish(curve, well, 0.05f), {}, "");
    EXPECT_EQ(window.FitLine.X.size(), 4u);
}

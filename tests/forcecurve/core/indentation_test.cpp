// The indentation fit of whole curves: the sample the peer's tests use, and every refusal.
#include "fits/Indentation.h"
#include "fits/Viscoelastic.h"
#include "formats/CurveFile.h"
#include "output/CurveFigure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace quorvex;

namespace {

ForceCurve ReadFirst(const std::string& path) {
    CurveFile file;
    std::string reason;
    EXPECT_EQ(file.Open(path, reason), OpenStatus::Opened) << reason;
    ForceCurve curve;
    EXPECT_EQ(file.Next(curve, reason), SourceStep::Curve) << reason;
    return curve;
}

fits::IndentSettings Paraboloid() {
    fits::IndentSettings s;
    s.Model = numeric::FindIndentModel("paraboloid");
    s.Geometry.TipRadius = 10e-6;
    s.Geometry.Poisson = 0.5;
    return s;
}

TEST(IndentationCurve, Spot3ParaboloidMatchesThePeersValue) {
    const ForceCurve curve =
        ReadFirst(std::string(SAMPLES_DIR) + "/fmt-jpk-fd_spot3-0192.jpk-force");
    const fits::IndentOutcome o = fits::FitIndentation(curve, Paraboloid());
    ASSERT_NE(o.Status, ResultStatus::Refused) << o.Reason;
    EXPECT_EQ(o.Status, ResultStatus::Ok);
    EXPECT_NEAR(o.Fit.Best.E, 14742, 14742 * 1e-3);
    // The exact optimum.
    EXPECT_NEAR(o.Fit.Best.E, 14741.90, 0.01);
    EXPECT_NEAR(o.Fit.Best.ContactPoint, 18.0293e-6, 0.00005e-6);
    EXPECT_EQ(o.ContactIndex, 1908u); // deviation from baseline, as the peer's tests give it
    EXPECT_LT(o.Fit.ELow, o.Fit.Best.E);
    EXPECT_GT(o.Fit.EHigh, o.Fit.Best.E);
    EXPECT_LT(o.Fit.ContactLow, o.Fit.Best.ContactPoint);
    EXPECT_GT(o.Fit.ContactHigh, o.Fit.Best.ContactPoint);
    EXPECT_LE(o.Fit.Gap, fits::CertifiedGap);
    // The range relative to the estimate keeps the points fitted fixed before the fit.
    fits::IndentSettings ranged = Paraboloid();
    ranged.Range = std::pair{-2e-6, 0.5e-6};
    const fits::IndentOutcome r = fits::FitIndentation(curve, ranged);
    ASSERT_NE(r.Status, ResultStatus::Refused) << r.Reason;
    EXPECT_LT(r.Fit.Fitted, o.Fit.Fitted);
    EXPECT_NEAR(r.Fit.Best.E, o.Fit.Best.E, o.Fit.Best.E * 0.05);
}

// The curve picture of --plot with the fit: the model at every fitted approach point, drawn where
// that point is drawn, and the contact point on the model's baseline.
TEST(IndentationCurve, ThePictureDrawsTheModelOverItsOwnPoints) {
    ForceCurve curve = ReadFirst(std::string(SAMPLES_DIR) + "/fmt-jpk-fd_spot3-0192.jpk-force");
    const fits::IndentSettings settings = Paraboloid();
    const fits::IndentOutcome o = fits::FitIndentation(curve, settings);
    ASSERT_EQ(o.Status, ResultStatus::Ok) << o.Reason;
    FitResult result;
    CurveFigure figure = MakeCurvePictureFigure(curve, fits::Finish(curve, result, 0.06f), "spot3");
    ASSERT_TRUE(figure.FileForce);
    AddIndentationToPicture(settings, o, curve, figure);
    ASSERT_EQ(figure.ModelLine.X.size(), o.Fit.Fitted);
    ASSERT_EQ(figure.ContactPoint.X.size(), 1u);
    EXPECT_NEAR(figure.ContactPoint.Y[0], o.Fit.Best.Baseline * 1e9, 1e-12);
    // The contact point where the results table gives it (18.03 um, the measured height's frame,
    // not the piezo's 26.2 um), and the axis names that frame; both traces are in it, the
    // approach point for point the fitted tip positions.
    EXPECT_NEAR(figure.ContactPoint.X[0], o.Fit.Best.ContactPoint * 1e9, 1e-6);
    EXPECT_NEAR(figure.ContactPoint.X[0], 18029.3, 0.05);
    EXPECT_EQ(figure.XLabel, "tip position, measured height + deflection");
    // (The picture draws the approach contact first: the same points reversed.)
    const auto span = [](const std::vector<double>& v, double scale) {
        const auto [low, high] = std::minmax_element(v.begin(), v.end());
        return std::pair{*low * scale, *high * scale};
    };
    ASSERT_EQ(figure.Approach.X.size(), o.TipPosition.size());
    EXPECT_NEAR(span(figure.Approach.X, 1).first, span(o.TipPosition, 1e9).first, 1e-6);
    EXPECT_NEAR(span(figure.Approach.X, 1).second, span(o.TipPosition, 1e9).second, 1e-6);
    std::vector<double> retractTip, retractForce;
    std::string reason;
    ASSERT_TRUE(fits::IndentSegment(curve, 1, retractTip, retractForce, reason)) << reason;
    ASSERT_EQ(figure.Retract.X.size(), retractTip.size());
    EXPECT_NEAR(span(figure.Retract.X, 1).first, span(retractTip, 1e9).first, 1e-6);
    EXPECT_NEAR(span(figure.Retract.X, 1).second, span(retractTip, 1e9).second, 1e-6);
    // Each model point sits at the x of an approach point; deep in contact the model and the
    // data agree to within the noise of a good fit.
    const double xMin = *std::min_element(figure.Approach.X.begin(), figure.Approach.X.end());
    const double xMax = *std::max_element(figure.Approach.X.begin(), figure.Approach.X.end());
    for (double x : figure.ModelLine.X) {
        EXPECT_GE(x, xMin);
        EXPECT_LE(x, xMax);
    }
    const auto top = std::max_element(figure.Approach.Y.begin(), figure.Approach.Y.end());
    const auto modelTop = std::max_element(figure.ModelLine.Y.begin(), figure.ModelLine.Y.end());
    EXPECT_NEAR(*modelTop, *top, 0.1 * *top);
    // A refused fit adds no line, only its word.
    fits::IndentOutcome refused;
    CurveFigure plain = MakeCurvePictureFigure(curve, fits::Finish(curve, result, 0.06f), "spot3");
    AddIndentationToPicture(settings, refused, curve, plain);
    EXPECT_TRUE(plain.ModelLine.X.empty());
    EXPECT_EQ(plain.Indentation, "indentation refused");
}

// With the viscoelastic fit the picture gains its model over the approach and the retract, at
// the x the traces are drawn at (the fit's frame), and against time beside the measured force.
TEST(IndentationCurve, ThePictureDrawsTheViscoelasticModelInTheTracesFrame) {
    ForceCurve curve = ReadFirst(std::string(SAMPLES_DIR) + "/fmt-jpk-fd_spot3-0192.jpk-force");
    const fits::IndentSettings settings = Paraboloid();
    const fits::IndentOutcome o = fits::FitIndentation(curve, settings);
    const fits::ViscoOutcome v = fits::FitViscoelastic(curve, settings, {true, 1});
    ASSERT_NE(v.Status, ResultStatus::Refused) << v.Reason;
    FitResult result;
    CurveFigure figure = MakeCurvePictureFigure(curve, fits::Finish(curve, result, 0.06f), "spot3");
    ASSERT_TRUE(figure.FileForce);
    AddIndentationToPicture(settings, o, curve, figure);
    ASSERT_TRUE(figure.FitFrame);
    AddViscoelasticToPicture(settings, v, figure);
    EXPECT_TRUE(figure.Viscoelastic.starts_with("E0 ")) << figure.Viscoelastic;
    const std::size_t n = v.Time.size(), approach = v.ApproachPoints;
    ASSERT_EQ(figure.ViscoApproach.X.size(), approach);
    ASSERT_EQ(figure.ViscoRetract.X.size(), n - approach);
    ASSERT_EQ(figure.ViscoTimeModel.X.size(), n);
    ASSERT_EQ(figure.ViscoTimeForce.X.size(), n);
    // Each line over its own trace's points: the same x, as a set.
    const auto sorted = [](std::vector<double> x) {
        std::sort(x.begin(), x.end());
        return x;
    };
    const std::vector<double> a = sorted(figure.ViscoApproach.X), ta = sorted(figure.Approach.X);
    const std::vector<double> r = sorted(figure.ViscoRetract.X), tr = sorted(figure.Retract.X);
    ASSERT_EQ(a.size(), ta.size());
    ASSERT_EQ(r.size(), tr.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], ta[i], 1e-6);
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], tr[i], 1e-6);
    // Against time from the first point, in nN: the model where the fit puts it, and the
    // measured force the fit took; the force and the model meet at the deepest point.
    EXPECT_EQ(figure.ViscoTimeModel.X.front(), 0);
    EXPECT_NEAR(figure.ViscoTimeModel.X.back(), v.Time.back() - v.Time.front(), 1e-12);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(figure.ViscoTimeForce.Y[i], v.Force[i] * 1e9, 1e-9);
        EXPECT_EQ(figure.ViscoTimeModel.Y[i],
                  i < approach ? figure.ViscoApproach.Y[i] : figure.ViscoRetract.Y[i - approach]);
    }
    const double top =
        *std::max_element(figure.ViscoTimeForce.Y.begin(), figure.ViscoTimeForce.Y.end());
    const double low =
        *std::min_element(figure.ViscoTimeForce.Y.begin(), figure.ViscoTimeForce.Y.end());
    EXPECT_NEAR(figure.ViscoTimeModel.Y[approach - 1], figure.ViscoTimeForce.Y[approach - 1],
                0.1 * (top - low));

    // A refused fit adds its word and no line; a picture of the deflection (no file force)
    // only the word too.
    fits::ViscoOutcome refused;
    CurveFigure plain = MakeCurvePictureFigure(curve, fits::Finish(curve, result, 0.06f), "spot3");
    AddViscoelasticToPicture(settings, refused, plain);
    EXPECT_EQ(plain.Viscoelastic, "viscoelastic refused");
    EXPECT_TRUE(plain.ViscoTimeModel.X.empty());
    plain.FileForce = false;
    AddViscoelasticToPicture(settings, v, plain);
    EXPECT_TRUE(plain.ViscoTimeModel.X.empty());
    EXPECT_TRUE(plain.ViscoApproach.X.empty());
}

TEST(IndentationCurve, EstimatorsOnSpot3) {
    // On the approach's own force, cut before its maximum. The deterministic ones exactly (the
    // peer's tests give 1908 and 1903 on the whole curve, and 1895 for the gradient, whose cut
    // lies in the retract there); the fitting ones near the peer's (1919, 1898, 1899).
    const ForceCurve curve =
        ReadFirst(std::string(SAMPLES_DIR) + "/fmt-jpk-fd_spot3-0192.jpk-force");
    const struct {
        const char* key;
        long index;
        long tolerance;
    } cases[] = {{"deviation-from-baseline", 1908, 0}, {"frechet-direct-path", 1903, 0},
                 {"gradient-zero-crossing", 1894, 0},  {"fit-constant-line", 1919, 2},
                 {"fit-constant-polynomial", 1898, 3}, {"fit-line-polynomial", 1899, 12}};
    for (const auto& c : cases) {
        fits::IndentSettings s = Paraboloid();
        s.Contact = numeric::FindContactMethod(c.key)->Method;
        const fits::IndentOutcome o = fits::FitIndentation(curve, s);
        EXPECT_NEAR(static_cast<double>(o.ContactIndex), static_cast<double>(c.index),
                    static_cast<double>(c.tolerance))
            << c.key;
        EXPECT_EQ(o.Status, ResultStatus::Ok) << c.key; // not the middle's fallback
        // The estimate does not decide the optimum.
        EXPECT_NEAR(o.Fit.Best.E, 14741.90, 0.01) << c.key;
    }
}

TEST(IndentationCurve, WeightedFitOnSpot3IsTheGlobalOptimum) {
    // With weights near the contact point the objective at a contact point far from the data's
    // own one can be small; the search must still find the least of all.
    const ForceCurve curve =
        ReadFirst(std::string(SAMPLES_DIR) + "/fmt-jpk-fd_spot3-0192.jpk-force");
    std::vector<double> x, y;
    std::string reason;
    ASSERT_TRUE(fits::IndentSegment(curve, 0, x, y, reason)) << reason;
    for (const numeric::IndentModel& model : numeric::IndentModels()) {
        const numeric::IndentShape shape(model, numeric::IndentGeometry{});
        const numeric::IndentProblem p(shape, x, y, 5e-7);
        const numeric::IndentFitResult r = p.Fit(false);
        double scan = p.At(p.MinX()).Objective;
        for (double v : x) scan = std::min(scan, p.At(v).Objective);
        for (int k = 0; k <= 2000; ++k)
            scan = std::min(scan, p.At(p.MinX() + (p.MaxX() - p.MinX()) * k / 2000).Objective);
        EXPECT_LE(r.Best.Objective, scan * (1 + 1e-9)) << model.Key;
        EXPECT_LE(r.Gap, fits::CertifiedGap) << model.Key;
    }
}

// A curve of physical units built in memory: an approach of n points rising from index n/2.
ForceCurve Built(std::size_t n, DeflectionUnit unit, std::optional<double> k,
                 std::optional<double> sensitivity) {
    auto s = std::make_shared<SourceCurve>();
    s->Unit = unit;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 1e-6 - 1e-6 * static_cast<double>(i) / static_cast<double>(n);
        s->HeightPiezo.push_back(x);
        s->Deflection.push_back(i > n / 2 ? 1e-9 * static_cast<double>(i - n / 2) : 0.0);
        s->Segment.push_back(0);
    }
    ForceCurve c;
    c.Origin.Meta.SpringConstant = k;
    c.Origin.Meta.Sensitivity = sensitivity;
    if (unit == DeflectionUnit::Volt && !sensitivity)
        c.Origin.Calibration.Problem = "no sensitivity";
    c.Source = s;
    return c;
}

TEST(IndentationCurve, RefusalsSayWhy) {
    const fits::IndentSettings s = Paraboloid();
    ForceCurve legacy;
    legacy.Resize(10);
    auto noApproach = Built(40, DeflectionUnit::Newton, 0.1, {});
    std::const_pointer_cast<SourceCurve>(noApproach.Source)->Segment.assign(40, 1);
    fits::IndentSettings narrow = Paraboloid();
    narrow.Range = std::pair{0.0, 1e-12};
    const struct {
        const char* name;
        ForceCurve curve;
        fits::IndentSettings settings;
        const char* reason;
    } cases[] = {
        {"legacy", legacy, s, "legacy"},
        {"no spring constant", Built(40, DeflectionUnit::Newton, {}, {}), s, "spring constant"},
        {"volts without sensitivity", Built(40, DeflectionUnit::Volt, 0.1, {}), s,
         "no calibration"},
        {"file unit", Built(40, DeflectionUnit::FileUnit, 0.1, {}), s, "newtons"},
        {"no approach", noApproach, s, "no approach"},
        {"four points", Built(4, DeflectionUnit::Newton, 0.1, {}), s, "fewer than 5"},
        {"range of one point", Built(40, DeflectionUnit::Newton, 0.1, {}), narrow,
         "fewer points than parameters"},
    };
    for (const auto& c : cases) {
        const fits::IndentOutcome o = fits::FitIndentation(c.curve, c.settings);
        EXPECT_EQ(o.Status, ResultStatus::Refused) << c.name;
        EXPECT_NE(o.Reason.find(c.reason), std::string::npos) << c.name << ": " << o.Reason;
    }
    // The same curve with its calibration is fitted.
    const fits::IndentOutcome ok =
        fits::FitIndentation(Built(40, DeflectionUnit::Newton, 0.1, {}), s);
    EXPECT_NE(ok.Status, ResultStatus::Refused) << ok.Reason;
}

TEST(IndentationCurve, FlagsOfAPoorFit) {
    // A straight line has no contact: E at its bound or the contact point at an end, and the
    // residual large against the fitted force.
    auto c = Built(60, DeflectionUnit::Newton, 0.1, {});
    auto source = std::const_pointer_cast<SourceCurve>(c.Source);
    for (std::size_t i = 0; i < 60; ++i) source->Deflection[i] = (i % 2 == 0 ? 1e-10 : -1e-10);
    const fits::IndentOutcome o = fits::FitIndentation(c, Paraboloid());
    EXPECT_EQ(o.Status, ResultStatus::Flagged);
    EXPECT_FALSE(o.Flags.empty());
}

} // namespace

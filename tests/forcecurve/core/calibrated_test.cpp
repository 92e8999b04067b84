// Calibrated curves: forces from the file's calibration (k x the step of the fitted deflection,
// measured from the line fitted to the free end), the status held to the curve's own adhesion,
// the well method, the calibration table and its replacement of a file's values.
#include "batch/CalibrationTable.h"
#include "curve/Measurements.h"
#include "curve/PhysicalUnits.h"
#include "fits/CalibratedForce.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "output/ResultsRows.h"
#include "session/Analysis.h"
#include "session/MapAnalysis.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace quorvex;

namespace {

struct Shape {
    double ContactSlope = -1.0; // nm of deflection per nm of height in contact
    double Step = 20;           // the adhesion: nm of deflection below the baseline at pull-off
    double Tilt = 0;            // the free baseline's slope, nm of deflection per nm of height
    double Noise = 0.2;         // nm, alternating
    bool Gradual = false;       // a well that rises back over 100 nm instead of a step
    // The free cantilever ringing after the pull-off: a sine of this amplitude (nm) and period
    // (nm of height) that decays over RippleDecay nm.
    double Ripple = 0;
    double RipplePeriod = 16;
    double RippleDecay = 80;
};

// A retract of 400 points, 1 nm apart in height, as a detector signal in volts (sensitivity
// 50 nm/V): contact from 0 to 100 nm, the pull-off at 100 nm, the tilted baseline on to 400 nm.
SourceCurve VoltCurve(const Shape& s, std::optional<double> spring = 0.05) {
    SourceCurve c;
    c.File = "synthetic.jpk-force";
    c.FormatKey = "jpk-force";
    c.Unit = DeflectionUnit::Volt;
    c.SensitivityFirst = true;
    c.Meta.SpringConstant = spring;
    c.Meta.Sensitivity = 50e-9;
    for (int i = 0; i < 400; ++i) {
        const double z = i; // nm
        const double base = s.Tilt * (z - 400);
        double d;
        if (z < 100)
            d = base - s.Step + s.ContactSlope * (z - 100);
        else if (s.Gradual && z < 200)
            d = base - s.Step * (200 - z) / 100;
        else
            d = base;
        if (!s.Gradual && z >= 100 && z < 101) d = base - s.Step; // the pull-off point itself
        if (z >= 100)
            d += s.Ripple * std::exp(-(z - 100) / s.RippleDecay) *
                 std::sin(2 * M_PI * (z - 100) / s.RipplePeriod);
        d += i % 2 ? s.Noise : -s.Noise;
        c.Deflection.push_back(d * 1e-9 / 50e-9);
        c.HeightPiezo.push_back(z * 1e-9);
        c.Segment.push_back(1);
    }
    return c;
}

ForceCurve Mapped(SourceCurve source, const Calibration& given = {}) {
    ForceCurve curve;
    std::string reason;
    EXPECT_TRUE(MapToAnalysis(std::move(source), given, curve, reason)) << reason;
    return curve;
}

FitResult Analysed(ForceCurve& curve, std::uint8_t method) {
    return AnalyseCurve(curve, {method, 0.06f, nullptr}).Finished.Fit;
}

} // namespace

// On a soft sample (contact slope far below 1) the legacy rule's division by the fitted slope
// would make F ad ten times too large; the calibrated force is k x the step whatever the slope,
// and the free baseline's tilt is taken out before the step is measured.
TEST(Calibrated, EveryMethodsForceIsTheStepTimesKWhateverTheContactSlope) {
    const double k = 0.05, adhesion = k * 20; // nN
    for (std::uint8_t method : {MethodGradient, MethodSimplex, MethodGlobal, MethodWell}) {
        SCOPED_TRACE(std::string(Methods()[method].BatchKey));
        for (double slope : {-1.0, -0.1}) {
            for (double tilt : {0.0, 0.02}) {
                SCOPED_TRACE("contact slope " + std::to_string(slope) + ", tilt " +
                             std::to_string(tilt));
                ForceCurve curve = Mapped(VoltCurve({slope, 20, tilt}));
                ASSERT_TRUE(CalibratedSpring(curve));
                const FitResult r = Analysed(curve, method);
                // The global fit and the well find the step on every one of these; a gradient
                // or simplex result that misses it says so.
                if (method == MethodGlobal || method == MethodWell) {
                    EXPECT_EQ(r.Status, ResultStatus::Ok)
                        << fits::AssessRecord(curve, r).FlagText();
                }
                if (std::abs(r.FsForce - adhesion) > 0.05 * adhesion) {
                    EXPECT_EQ(fits::AssessRecord(curve, r).Has(fits::flag::StepDisagrees),
                              std::abs(r.FsForce - adhesion) > 0.3 * adhesion);
                }
                // The loading force: k x (last - first deflection), no sensitivity.
                const int n = ValidPoints(curve);
                EXPECT_DOUBLE_EQ(
                    LoadingForceOf(curve, r, 0.06f),
                    k * (static_cast<double>(curve.Retreat[n - 1]) - curve.Retreat[0]));
                // The curve's own adhesion uses the same free-end line.
                const std::optional<double> own = CalibratedAdhesion(curve);
                ASSERT_TRUE(own);
                EXPECT_NEAR(*own, adhesion, 0.03 * adhesion);
                if (r.Status == ResultStatus::Ok) {
                    EXPECT_LE(std::abs(r.FsForce - *own), 0.25 * *own);
                }
            }
        }
    }
}

// A gradual well, as cells and gels give: the global fit finds no rising step and refuses it;
// the well method measures it, and its status rests on checks of its own.
TEST(Calibrated, AGradualWellIsMeasuredByTheWellMethod) {
    ForceCurve curve = Mapped(VoltCurve({-1, 20, 0, 0.2, true}));
    const FitResult well = Analysed(curve, MethodWell);
    EXPECT_EQ(well.Status, ResultStatus::Ok) << fits::AssessRecord(curve, well).FlagText();
    EXPECT_NEAR(well.FsForce, 0.05 * 20, 0.02);
    EXPECT_NEAR(well.FsDisplacement, 1000, 60); // the rise back to the line, Angstrom
    EXPECT_EQ(DefaultMethodFor(curve), MethodWell);
    const std::optional<double> own = CalibratedAdhesion(curve);
    ASSERT_TRUE(own);
    EXPECT_NEAR(well.FsForce, *own, 1e-6 * *own);
}

// The ringing of the free cantilever after the pull-off has troughs well below the free-end line,
// three points wide and far above the noise from point to point, yet it is no well: its crests
// reach as far above the line. Its deepest trough is flagged; a real well on the same ringing
// stays ok.
TEST(Calibrated, ARippleOfTheFreeEndIsNoWell) {
    struct Case {
        const char* Name;
        Shape Trace;
        bool Ripple;
    };
    const std::vector<Case> cases = {
        {"ringing without adhesion", {-1, 0, 0, 0.1, false, 2}, true},
        {"slower ringing without adhesion", {-1, 0, 0, 0.1, false, 2, 30, 120}, true},
        {"ringing on a tilted baseline", {-1, 0, 0.02, 0.1, false, 2}, true},
        {"a step on the ringing", {-1, 20, 0, 0.1, false, 2}, false},
        {"a gradual well on the ringing", {-1, 20, 0, 0.1, true, 2}, false},
        {"a shallow step on the ringing", {-1, 6, 0, 0.1, false, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ForceCurve curve = Mapped(VoltCurve(c.Trace));
        const FitResult well = Analysed(curve, MethodWell);
        const fits::Quality q = fits::AssessRecord(curve, well);
        EXPECT_EQ(q.Has(fits::flag::Ripple), c.Ripple) << q.FlagText();
        if (c.Ripple) {
            // Flagged for the ripple alone: every other check of the well passes.
            EXPECT_EQ(q.FlagText(), "ripple");
            EXPECT_EQ(well.Status, ResultStatus::Flagged);
        } else {
            EXPECT_EQ(well.Status, ResultStatus::Ok) << q.FlagText();
            EXPECT_NEAR(well.FsForce, 0.05 * c.Trace.Step, 0.1 * 0.05 * c.Trace.Step);
        }
    }
}

// A trace whose lowest point is its very last (a glitch at the free end) holds no well: refused,
// never measured from past the end of the trace.
TEST(Calibrated, AWellNeedsPointsAfterItsLowestPoint) {
    SourceCurve source = VoltCurve({});
    source.Deflection.back() = -200e-9 / 50e-9;
    ForceCurve curve = Mapped(std::move(source));
    const FitResult well = Analysed(curve, MethodWell);
    EXPECT_EQ(well.Status, ResultStatus::Refused);
    EXPECT_EQ(well.Reason, "the trace's lowest point is its last: no well rises back");
}

// Measure FS on a calibrated curve: k x the deflection difference; the Sensitivity tool leaves
// the force as it is (it needs no sensitivity).
TEST(Calibrated, MeasureFsAndTheSensitivityToolNeedNoSensitivity) {
    ForceCurve curve = Mapped(VoltCurve({}));
    FitResult r = Analysed(curve, MethodWell);
    const float before = r.FsForce;
    ASSERT_TRUE(ApplyManualSensitivity(curve, 10, 50, r));
    EXPECT_EQ(r.FsForce, before);
    MeasureFs(curve, 99, 300, 0.06f, r);
    EXPECT_FLOAT_EQ(r.FsForce,
                    static_cast<float>(0.05 * std::abs(static_cast<double>(curve.Retreat[99]) -
                                                       curve.Retreat[300])));
}

// The status of a result on a calibrated curve, case by case: its F ad against the curve's own
// adhesion, a step that follows drift or noise, and a well's checks.
TEST(Calibrated, StatusIsHeldToTheCurvesOwnAdhesion) {
    struct Case {
        const char* Name;
        double Force, Adhesion, StepWidth;
        bool Well;
        double StepNoise;
        std::size_t WellPoints;
        std::vector<std::string> Flags;
    };
    // Noise 0.1 nm at k = 0.05: three times the noise is 0.015 nN.
    const std::vector<Case> cases = {
        {"agrees within a quarter", 1.2, 1.0, 40, false, 0.1, 0, {}},
        {"a third too large", 1.34, 1.0, 40, false, 0.1, 0, {"step-disagrees"}},
        {"half the adhesion", 0.5, 1.0, 40, false, 0.1, 0, {"step-disagrees"}},
        {"both within the noise", 0.012, 0.005, 40, false, 0.1, 0, {"force"}},
        {"a step below the noise", 0.01, 1.0, 40, false, 0.1, 0, {"force", "step-disagrees"}},
        {"wider than a third of the range", 1.0, 1.0, 2000, false, 0.1, 0, {"step-width"}},
        {"a well on a straight baseline", 1.0, 1.0, 40, true, 0.1, 12, {}},
        {"a well on a curved free end", 1.0, 1.0, 40, true, 0.04, 12, {"baseline"}},
        {"a well of two points", 1.0, 1.0, 40, true, 0.1, 2, {"well-width"}},
    };
    std::vector<double> x, y;
    for (int i = 0; i < 60; ++i) {
        x.push_back(100.0 * i);
        y.push_back(i < 20 ? -10 - 0.5 * (i - 20) : (i % 2 ? 0.1 : -0.1));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fits::ResultSummary s;
        s.Kind = c.Well ? MethodWell : MethodGradient;
        s.Sensitivity = -0.05;
        s.Force = c.Force;
        s.StepWidth = c.StepWidth;
        s.BreakLowIndex = 20;
        s.BreakHighIndex = 21;
        fits::CalibratedCheck check;
        check.Spring = 0.05;
        check.Adhesion = c.Adhesion;
        check.LineNoise = 0.1;
        check.StepNoise = c.StepNoise;
        check.Range = 5900;
        check.Well = c.Well;
        check.WellPoints = c.WellPoints;
        s.Calibrated = check;
        const fits::Quality q = fits::AssessResult(x, y, s);
        EXPECT_EQ(q.Flags, c.Flags);
        EXPECT_EQ(q.State, c.Flags.empty() ? ResultStatus::Ok : ResultStatus::Flagged);
        EXPECT_EQ(q.BaselineNoise, 0.1); // the free-end line's, for every method
    }
}

// A calibration that replaces the file's: a new spring constant on a signal in volts doubles the
// force exactly (volts x sensitivity x k); on a file of forces it changes the deflection F / k
// only, so F ad stays; a new sensitivity cannot apply there and says so.
TEST(Calibrated, ReplacedCalibrationFormsTheForceAgain) {
    Calibration doubled;
    doubled.ReplaceSpring = 0.1;
    ForceCurve once = Mapped(VoltCurve({}));
    ForceCurve twice = Mapped(VoltCurve({}), doubled);
    EXPECT_EQ(once.Origin.Calibration.SpringSource, "file");
    EXPECT_EQ(twice.Origin.Calibration.SpringSource, "calibration table");
    EXPECT_EQ(twice.Origin.Calibration.SensitivitySource, "file");
    for (std::uint8_t method : {MethodGradient, MethodGlobal, MethodWell}) {
        const FitResult a = Analysed(once, method), b = Analysed(twice, method);
        EXPECT_EQ(b.FsForce, 2 * a.FsForce) << Methods()[method].BatchKey;
    }
    EXPECT_EQ(*CalibratedAdhesion(twice), 2 * *CalibratedAdhesion(once));

    // The same curve as forces in newtons.
    auto newtons = [](double spring) {
        SourceCurve s = VoltCurve({}, std::nullopt);
        for (double& v : s.Deflection) v *= 50e-9 * 0.05;
        s.Unit = DeflectionUnit::Newton;
        s.SensitivityFirst = false;
        Calibration c;
        c.ReplaceSpring = spring;
        c.ReplaceSensitivity = 1e-7;
        return Mapped(std::move(s), c);
    };
    ForceCurve soft = newtons(1), stiff = newtons(20);
    EXPECT_NE(soft.Origin.Calibration.Ignored.find("sensitivity cannot apply"), std::string::npos);
    EXPECT_EQ(soft.Origin.Calibration.SensitivitySource,
              "file"); // kept, and unused by a force column
    EXPECT_EQ(soft.Origin.Meta.Sensitivity, 50e-9);
    // Every fit runs on the force itself, so the spring constant enters none of its forces.
    for (std::uint8_t method : {MethodGradient, MethodSimplex, MethodGlobal, MethodWell}) {
        SCOPED_TRACE(std::string(Methods()[method].BatchKey));
        const FitResult a = Analysed(soft, method), b = Analysed(stiff, method);
        EXPECT_EQ(a.FsForce, b.FsForce);
        EXPECT_EQ(a.FsDisplacement, b.FsDisplacement);
        EXPECT_EQ(LoadingForceOf(soft, a, 0.06f), LoadingForceOf(stiff, b, 0.06f));
        EXPECT_EQ(a.Status, b.Status);
        // The model is the deflection's: F / k.
        if (Methods()[method].HasContactModel()) {
            EXPECT_FLOAT_EQ(a.ContactModel.LevelLow, 20 * b.ContactModel.LevelLow);
        }
    }
    {
        FitResult a = Analysed(soft, MethodWell), b = Analysed(stiff, MethodWell);
        MeasureFs(soft, 99, 300, 0.06f, a);
        MeasureFs(stiff, 99, 300, 0.06f, b);
        EXPECT_EQ(a.FsForce, b.FsForce);
    }
    // Without any spring constant a file of forces is still calibrated: its deflection is formed
    // with the default, which its forces do not depend on.
    SourceCurve bare = VoltCurve({}, std::nullopt);
    for (double& v : bare.Deflection) v *= 50e-9 * 0.05;
    bare.Unit = DeflectionUnit::Newton;
    Calibration fallback;
    fallback.NewtonSpring = 0.06;
    ForceCurve defaulted = Mapped(std::move(bare), fallback);
    EXPECT_EQ(defaulted.Origin.Calibration.SpringSource, "default");
    EXPECT_FALSE(defaulted.Origin.Meta.SpringConstant);
    EXPECT_NEAR(Analysed(defaulted, MethodWell).FsForce, Analysed(soft, MethodWell).FsForce, 1e-6);
}

// The calibration table: quoting, line ends, a byte-order mark, empty values, patterns; and what
// it refuses, with the line.
TEST(CalibrationTable, ParsesAndMatches) {
    std::vector<CalibrationRow> rows;
    std::string problem;
    ASSERT_TRUE(ParseCalibrationTable("\xEF\xBB\xBF"
                                      "sensitivity (m/V),file,spring constant (N/m)\r\n"
                                      "5e-08,\"data/a, b.jpk-force\",0.1\r\n"
                                      "\r\n"
                                      ",*.jpk-qi-data,\"0.2\"\n"
                                      "1e-8,\"/abs/*/map\"\"s\",\n",
                                      rows, problem))
        << problem;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Pattern, "data/a, b.jpk-force");
    EXPECT_EQ(rows[0].SpringConstant, 0.1);
    EXPECT_EQ(rows[0].Sensitivity, 5e-08);
    EXPECT_EQ(rows[1].Line, 4u);
    EXPECT_FALSE(rows[1].Sensitivity);
    EXPECT_EQ(rows[2].Pattern, "/abs/*/map\"s");
    EXPECT_FALSE(rows[2].SpringConstant);
    // The last matching row wins; the absolute path is tried too.
    rows.push_back({9, "*", 0.3, std::nullopt});
    EXPECT_EQ(MatchCalibration(rows, "data/a, b.jpk-force", "/w/data/a, b.jpk-force"), &rows[3]);
    rows.pop_back();
    EXPECT_EQ(MatchCalibration(rows, "q.jpk-qi-data", "/w/q.jpk-qi-data"), &rows[1]);
    EXPECT_EQ(MatchCalibration(rows, "map\"s", "/abs/x/map\"s"), &rows[2]);
    EXPECT_EQ(MatchCalibration(rows, "other.txt", "/w/other.txt"), nullptr);
    const Calibration c = CalibrationFor({0.5, std::nullopt}, &rows[1]);
    EXPECT_EQ(c.SpringConstant, 0.5);
    EXPECT_EQ(c.ReplaceSpring, 0.2);
    EXPECT_FALSE(c.ReplaceSensitivity);

    struct Bad {
        std::string Text, Problem;
    };
    const std::string header = "file,spring constant (N/m),sensitivity (m/V)\n";
    for (const Bad& b : std::vector<Bad>{
             {"", "the table is empty"},
             {"file,sensitivity (m/V)\nx,1\n", "line 1: no column \"spring constant (N/m)\""},
             {header + "x,0.1,\ny,abc,\n", "line 3: spring constant (N/m) \"abc\" is not"},
             {header + "x,0.1x,\n", "line 2: spring constant (N/m) \"0.1x\""},
             {header + "x,0,\n", "line 2: spring constant (N/m) \"0\" is not a positive number"},
             // A spring constant that cannot be: the rule of --spring, named with its line.
             {header + "x,0.1,\ny,-0.06,\n",
              "line 3: spring constant (N/m) \"-0.06\" is not a positive number"},
             {header + "x,1e39,\n", "line 2: spring constant (N/m) \"1e39\" is out of range"},
             {header + "x,1e-300,\n", "line 2: spring constant (N/m) \"1e-300\" is out of range"},
             {header + "x,0x10,\n", "line 2: spring constant (N/m) \"0x10\" is not a decimal"},
             {header + "x,inf,\n", "line 2: spring constant (N/m) \"inf\" is not a decimal"},
             {header + "x,nan,\n", "line 2: spring constant (N/m) \"nan\" is not a decimal"},
             {header + "x,,-1e-8\n", "line 2: sensitivity (m/V) \"-1e-8\" is not a positive"},
             {header + ",0.1,\n", "line 2: the file field is empty"},
             {header + "\"x,0.1,\n", "line 2: a quoted field is not closed"},
         }) {
        EXPECT_FALSE(ParseCalibrationTable(b.Text, rows, problem)) << b.Text;
        EXPECT_NE(problem.find(b.Problem), std::string::npos) << problem;
    }
}

// The Map tab reads a map's curves with the windows' calibration: a spring constant that
// replaces the file's doubles every curve's calibrated adhesion and its F ad.
TEST(CalibratedMap, TheMapIsReadWithTheCalibrationGiven) {
    const std::string map =
        std::string(QUORVEX_SAMPLES_DIR) + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
    const FileMap own = AnalyseFileMap(map, MethodByCurve, 0.06f);
    ASSERT_TRUE(own.Ok);
    ASSERT_EQ(own.Rows.size(), 4u);
    Calibration doubled;
    doubled.ReplaceSpring = 2 * 0.015481694150356324;
    const FileMap twice = AnalyseFileMap(map, MethodByCurve, 0.06f, {}, nullptr, nullptr, doubled);
    ASSERT_TRUE(twice.Ok);
    ASSERT_EQ(twice.Rows.size(), 4u);
    MapQuantity calibrated{};
    ASSERT_TRUE(MapQuantityByKey("calibrated-fad", calibrated));
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const double ownAdhesion = ColumnValue(own.Rows[i], calibrated);
        ASSERT_GT(ownAdhesion, 0);
        EXPECT_NEAR(ColumnValue(twice.Rows[i], calibrated), 2 * ownAdhesion, 1e-9 * ownAdhesion);
        EXPECT_NEAR(twice.Rows[i].Fad, 2 * own.Rows[i].Fad, 1e-6 * own.Rows[i].Fad);
    }
}

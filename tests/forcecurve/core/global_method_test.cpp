// The "Global" method in the method table: fits/Global wraps numeric::GlobalFit and writes the
// result record; RunFit assesses every result into the record's Status, Flags and Reason.
#include "curve/Measurements.h"
#include "curve/Ranging.h"
#include "fits/FinishedResult.h"
#include "fits/Global.h"
#include "fits/Methods.h"
#include "fits/Quality.h"
#include "formats/CurveFile.h"
#include "numeric/GlobalFit.h"
#include "output/CsvExport.h"
#include "output/ResultsRows.h"
#include "output/ResultsTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace quorvex;

namespace {

const std::string Examples = EXAMPLE_CURVES;

ForceCurve ReadCurve(const std::string& path) {
    CurveFile file;
    std::string reason;
    EXPECT_EQ(file.Open(path, reason), OpenStatus::Opened) << reason;
    ForceCurve curve;
    EXPECT_EQ(file.Next(curve, reason), SourceStep::Curve) << reason;
    RangeCurve(curve);
    curve.Loaded = true;
    return curve;
}

// A generated curve: contact line, pull-off step, flat baseline, in trace order.
ForceCurve Generated(int n, bool falling) {
    ForceCurve c;
    c.Resize(n);
    for (int i = 0; i < n; ++i) {
        const double d = 10.0 * i;
        double y = d < 600 ? -0.004 * (d - 600) - 1.5 : (d < 640 ? -1.5 + 1.5 * (d - 600) / 40 : 0);
        y += 0.002 * std::sin(1.7 * i);
        c.Displacement[static_cast<std::size_t>(i)] = static_cast<float>(falling ? 5000 - d : d);
        c.Retreat[static_cast<std::size_t>(i)] = static_cast<float>(y);
        c.Approach[static_cast<std::size_t>(i)] = static_cast<float>(y);
    }
    RangeCurve(c);
    c.Loaded = true;
    return c;
}

} // namespace

TEST(MethodTable, HoldsGlobalAsItsThirdChoosableMethod) {
    ASSERT_EQ(Methods().size(), 5u);
    const MethodEntry* global = FindMethod(MethodGlobal);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->Name, "Global");
    EXPECT_EQ(global->BatchKey, "global");
    EXPECT_EQ(global->ExportTitle, "Global fit");
    EXPECT_TRUE(global->HasContactModel());
    EXPECT_EQ(ChoosableMethods(),
              (std::vector<std::uint8_t>{MethodGradient, MethodSimplex, MethodGlobal, MethodWell}));
    // The well method is the default of calibrated curves, not an item of the Parameters.
    EXPECT_EQ(ParameterMethods(),
              (std::vector<std::uint8_t>{MethodGradient, MethodSimplex, MethodGlobal}));
    std::uint8_t m = 0;
    EXPECT_TRUE(MethodByKey("global", m));
    EXPECT_EQ(m, MethodGlobal);
    EXPECT_FALSE(MethodByKey("manual", m)); // a key of the results table, not of --method
    EXPECT_EQ(FindMethod(MethodManual)->BatchKey, "manual");
    EXPECT_EQ(fits::MethodKey(MethodGlobal), "global");
}

TEST(GlobalMethod, WritesTheRecordFromTheNumericFit) {
    const ForceCurve curve = ReadCurve(Examples + "/fs1.txt");
    FitResult r;
    ASSERT_FALSE(GlobalModelFit(curve, 0.06f, r));
    EXPECT_EQ(r.ResultMethod, MethodGlobal);
    EXPECT_FALSE(r.FitFailed);
    const std::vector<double> x(RetreatX(curve).begin(), RetreatX(curve).end());
    const std::vector<double> y(RetreatY(curve).begin(), RetreatY(curve).end());
    const numeric::GlobalFitResult fit = numeric::GlobalFit(x, y);
    ASSERT_TRUE(fit.Ok);
    ASSERT_TRUE(r.Model);
    EXPECT_FALSE(r.Model->Mirrored);
    EXPECT_EQ(r.Model->BreakLow, fit.BreakLow);
    EXPECT_EQ(r.Model->Objective, fit.Objective);
    EXPECT_EQ(r.ContactModel.ContactSlope, static_cast<float>(fit.ContactSlope));
    EXPECT_EQ(r.ContactModel.LevelHigh, static_cast<float>(fit.LevelHigh));
    EXPECT_EQ(r.Sensitivity, static_cast<float>(fit.Sensitivity));
    EXPECT_LT(r.Sensitivity, 0);
    EXPECT_EQ(r.FsForce,
              static_cast<float>(0.1 * 0.06f * (fit.LevelLow - fit.LevelHigh) / fit.Sensitivity));
    EXPECT_EQ(r.FsDisplacement, static_cast<float>(fit.StepWidth));
    EXPECT_GT(r.FsForce, 2.0f);
    EXPECT_LT(r.FsForce, 4.0f);
    EXPECT_GT(r.FsDisplacement, 0.0f);
}

TEST(GlobalMethod, MirroredCurveGivesTheSameResultsAndAMirroredLine) {
    const ForceCurve up = Generated(200, false), down = Generated(200, true);
    FitResult a, b;
    ASSERT_FALSE(GlobalModelFit(up, 0.06f, a));
    ASSERT_FALSE(GlobalModelFit(down, 0.06f, b));
    ASSERT_TRUE(b.Model);
    EXPECT_TRUE(b.Model->Mirrored);
    EXPECT_NEAR(b.Sensitivity, a.Sensitivity, 1e-6);
    EXPECT_LT(b.Sensitivity, 0);
    EXPECT_NEAR(b.FsForce, a.FsForce, 1e-3 * a.FsForce);
    EXPECT_NEAR(b.FsDisplacement, a.FsDisplacement, 1e-3);
    EXPECT_NEAR(a.FsDisplacement, 40, 5);
    EXPECT_NEAR(a.FsForce, 0.1 * 0.06 * 1.5 / 0.004, 0.5);
    // The export column follows the points on both; the line passes both break points.
    for (const ForceCurve* c : {&up, &down}) {
        const FitResult& r = c == &up ? a : b;
        const std::vector<std::string> cells = GlobalColumn(*c, r);
        ASSERT_EQ(cells.size(), 200u);
        for (std::size_t i = 0; i < cells.size(); ++i)
            EXPECT_NEAR(std::stod(cells[i]), c->Retreat[i], 0.01) << i;
        const float left = c->Displacement.front(), right = c->Displacement.back();
        const FitLine line = GlobalLine(*c, r, left, right);
        ASSERT_EQ(line.X.size(), 4u);
        EXPECT_TRUE(line.Truncate);
        EXPECT_EQ(line.X[0], left);
        EXPECT_EQ(line.X[3], right);
    }
    const std::string csv = FormatCsvExport(down, b, 0.06f, "down.txt");
    EXPECT_NE(csv.find("\r\nGlobal fit\r\n"), std::string::npos);
}

TEST(GlobalMethod, RefusesACurveTooShortWithItsReason) {
    ForceCurve c;
    c.Resize(5);
    for (int i = 0; i < 5; ++i) {
        c.Displacement[static_cast<std::size_t>(i)] = static_cast<float>(i);
        c.Retreat[static_cast<std::size_t>(i)] = static_cast<float>(i % 2);
    }
    c.Loaded = true;
    FitResult r;
    r.FsForce = 7; // a previous result is not kept
    EXPECT_TRUE(RunFit(MethodGlobal, c, 0.06f, r));
    EXPECT_TRUE(r.FitFailed);
    EXPECT_EQ(r.FsForce, 0);
    EXPECT_EQ(r.FsDisplacement, 0);
    EXPECT_EQ(r.Sensitivity, 0);
    EXPECT_EQ(r.Status, ResultStatus::Refused);
    EXPECT_FALSE(r.Reason.empty());
    EXPECT_TRUE(GlobalColumn(c, r).empty());
    EXPECT_TRUE(GlobalLine(c, r, 0.0f, 0.0f).X.empty());
    // The CSV export then has no fit column (three fields a row), never a column of zeros.
    const std::string csv = FormatCsvExport(c, r, 0.06f, "short.txt");
    EXPECT_NE(csv.find("\r\n0,0,0\r\n"), std::string::npos) << csv;
}

TEST(RunFit, AssessesEveryMethodIntoTheRecord) {
    for (std::uint8_t m : ChoosableMethods()) {
        SCOPED_TRACE(std::string(FindMethod(m)->BatchKey));
        for (int k = 1; k <= 8; ++k) {
            const ForceCurve curve = ReadCurve(Examples + "/fs" + std::to_string(k) + ".txt");
            FitResult r;
            r.Flags = {"stale"};
            const bool failed = RunFit(m, curve, 0.06f, r);
            EXPECT_FALSE(failed);
            const fits::Quality q = fits::AssessRecord(curve, r);
            EXPECT_EQ(r.Status, q.State);
            EXPECT_EQ(r.Flags, q.Flags);
            EXPECT_NE(r.Status, ResultStatus::Refused);
            EXPECT_TRUE(r.Reason.empty());
        }
    }
    // A refused simplex keeps its reason; a manual sensitivity after it is a result of its own.
    ForceCurve tiny;
    tiny.Resize(3);
    tiny.Displacement = {0, 10, 20};
    tiny.Retreat = {1, 0, 2};
    FitResult r;
    EXPECT_TRUE(RunFit(MethodSimplex, tiny, 0.06f, r));
    EXPECT_EQ(r.Status, ResultStatus::Refused);
    EXPECT_NE(r.Reason.find("cannot start"), std::string::npos) << r.Reason;
    r.ResultMethod = MethodManual;
    ASSERT_TRUE(ApplyManualSensitivity(tiny, 0, 1, r));
    fits::AssessInto(tiny, r);
    EXPECT_NE(r.Status, ResultStatus::Refused);
    EXPECT_TRUE(r.Reason.empty());
}

// Each method's model is one model wherever it appears: the CSV column, the ends of the plotted
// line and the value the quality checks measure residuals from agree point by point (to the
// single precision the legacy methods keep), and the results row's model fields are the
// parameters of the method's model, in the columns named after them, on rising and on falling
// displacements alike.
TEST(MethodTable, EachMethodsLineColumnEvaluatorAndRowDescribeOneModel) {
    std::vector<ForceCurve> curves;
    for (int k = 1; k <= 8; ++k)
        curves.push_back(ReadCurve(Examples + "/fs" + std::to_string(k) + ".txt"));
    curves.push_back(Generated(200, true)); // falling displacement: a mirrored model
    for (std::uint8_t m : ChoosableMethods()) {
        const MethodEntry& method = *FindMethod(m);
        SCOPED_TRACE(std::string(method.BatchKey));
        ASSERT_NE(method.LineValue, nullptr);
        ASSERT_NE(method.ExportColumn, nullptr);
        ASSERT_NE(method.PlotLine, nullptr);
        int checked = 0;
        for (std::size_t c = 0; c < curves.size(); ++c) {
            SCOPED_TRACE("curve " + std::to_string(c));
            const ForceCurve& curve = curves[c];
            FitResult r;
            RunFit(m, curve, 0.06f, r);
            if (r.Status == ResultStatus::Refused) continue;
            ++checked;
            const std::vector<double> x(RetreatX(curve).begin(), RetreatX(curve).end());
            const std::vector<double> y(RetreatY(curve).begin(), RetreatY(curve).end());
            const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
            const double tolerance = 1e-5 * std::max(std::abs(*lo), std::abs(*hi));
            const fits::ResultSummary summary = fits::Summarise(curve, r);
            const std::vector<std::string> cells = method.ExportColumn(curve, r);
            ASSERT_EQ(cells.size(), x.size());
            for (std::size_t k = 0; k < x.size(); ++k) {
                const std::optional<double> v = fits::ModelLineValue(x, y, summary, k);
                ASSERT_TRUE(v) << k;
                EXPECT_NEAR(std::stod(cells[k]), *v, tolerance) << k;
            }
            const FitLine line = method.PlotLine(curve, r, static_cast<float>(x.front()),
                                                 static_cast<float>(x.back()));
            ASSERT_GE(line.Y.size(), 2u);
            EXPECT_NEAR(line.Y.front(), *fits::ModelLineValue(x, y, summary, 0), tolerance);
            EXPECT_NEAR(line.Y.back(), *fits::ModelLineValue(x, y, summary, x.size() - 1),
                        tolerance);

            const output::ResultsRow row =
                output::MakeResultsRow(fits::Finish(curve, r, 0.06f), "f.txt");
            const std::optional<double> fields[] = {row.ContactSlope, row.FreeSlope, row.BreakLow,
                                                    row.BreakHigh,    row.LevelLow,  row.LevelHigh};
            ASSERT_EQ(summary.Model.has_value(), method.HasContactModel());
            for (std::size_t k = 0; k < ContactModelParameters.size(); ++k) {
                SCOPED_TRACE(std::string(ContactModelParameters[k].Name));
                if (!summary.Model) {
                    EXPECT_FALSE(fields[k]);
                    continue;
                }
                const double value = (*summary.Model).*ContactModelParameters[k].Value;
                ASSERT_TRUE(fields[k]);
                if (method.SingleModel)
                    EXPECT_EQ(static_cast<float>(*fields[k]), static_cast<float>(value));
                else
                    EXPECT_EQ(*fields[k], value);
            }
        }
        EXPECT_GT(checked, 0);
    }
    for (const ModelParameter& p : ContactModelParameters) {
        EXPECT_TRUE(std::any_of(output::ResultsColumns.begin(), output::ResultsColumns.end(),
                                [&](const output::ResultsColumn& c) { return c.Header == p.Name; }))
            << p.Name;
    }
}

// The verdicts of the indentation fit on synthetic curves of known truth: the residual flag against
// the curve's own noise (white and correlated, right and wrong model, over a grid of point counts
// and noise levels) and the coverage of the 95 % intervals under correlated noise.
#include "fits/Indentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quorvex;

namespace {

constexpr double SpringConstant = 0.1; // N/m
constexpr double Span = 1e-6;          // m of tip position, the contact point in its middle
constexpr double ContactPoint = 0.5e-6;

fits::IndentSettings Settings(const char* model) {
    fits::IndentSettings s;
    s.Model = numeric::FindIndentModel(model);
    return s;
}

// Noise of standard deviation sigma, AR(1) with lag-1 correlation rho along the curve's time.
std::vector<double> Noise(std::size_t n, double sigma, double rho, std::mt19937& random) {
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> e(n);
    const double innovation = sigma * std::sqrt(1 - rho * rho);
    double v = sigma * normal(random);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) v = rho * v + innovation * normal(random);
        e[i] = v;
    }
    return e;
}

// An approach of n points in time order, the tip from Span down to 0, the force of the model
// truth (modulus e, geometry defaults) at ContactPoint on a baseline, plus the noise.
ForceCurve Approach(const numeric::IndentShape& truth, double e, const std::vector<double>& noise) {
    const std::size_t n = noise.size();
    auto s = std::make_shared<SourceCurve>();
    s->Unit = DeflectionUnit::Newton;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = Span - Span * static_cast<double>(i) / static_cast<double>(n - 1);
        const double f = e * truth(ContactPoint - x) + 2e-10 + noise[i];
        s->Deflection.push_back(f);
        s->HeightPiezo.push_back(x - f / SpringConstant);
        s->Segment.push_back(0);
    }
    ForceCurve c;
    c.Origin.Meta.SpringConstant = SpringConstant;
    c.Source = s;
    return c;
}

bool Has(const fits::IndentOutcome& o, const char* flag) {
    return std::find(o.Flags.begin(), o.Flags.end(), flag) != o.Flags.end();
}

// A right model with white or AR(1) noise up to the samples' correlation, on every cell of
// models x points x noise at the shallowest depth of the grid (deepest force 20 x the noise), and
// on curves of 300 points as shallow as 5 x the noise, where a share of the force range marked
// most of the softer curves: at most 5 of 100 curves carry the residual flag, and on the grid none
// is flagged for anything else. One test per model, so that the four run side by side.
class RightModel : public testing::TestWithParam<const char*> {};

TEST_P(RightModel, IsNotFlaggedOnAnyCellOfTheGrid) {
    std::mt19937 random(29);
    const numeric::IndentModel& model = *numeric::FindIndentModel(GetParam());
    const numeric::IndentShape shape(model, numeric::IndentGeometry{});
    const fits::IndentSettings settings = Settings(GetParam());
    for (std::size_t n : {300u, 1000u, 12000u}) {
        for (double sigma : {50e-12, 200e-12, 500e-12}) {
            for (double depth : {20.0, 5.0}) {
                if (depth < 20 && n != 300) continue;
                const double e = depth * sigma / shape(ContactPoint);
                for (double rho : {0.0, 0.4}) {
                    // The 12000-point cells take fewer curves: the flag's statistic (the
                    // ratio of two RMS over thousands of points) scatters by about 1 % there,
                    // a hundred times less than its distance from the threshold.
                    const int curves = n > 5000 ? 10 : 100;
                    int residual = 0, other = 0;
                    for (int k = 0; k < curves; ++k) {
                        const fits::IndentOutcome o = fits::FitIndentation(
                            Approach(shape, e, Noise(n, sigma, rho, random)), settings);
                        ASSERT_NE(o.Status, ResultStatus::Refused) << o.Reason;
                        const bool flagged = Has(o, fits::indentflag::Residual);
                        if (flagged) ++residual;
                        if (o.Flags.size() > (flagged ? 1u : 0u)) ++other;
                    }
                    std::printf("%-10s n %5zu noise %3.0f pN depth %2.0f x rho %.1f: residual "
                                "flag %d of %d\n",
                                std::string(model.Key).c_str(), n, sigma * 1e12, depth, rho,
                                residual, curves);
                    EXPECT_LE(residual * 100, 5 * curves)
                        << model.Key << " n " << n << " noise " << sigma << " depth " << depth
                        << " rho " << rho;
                    // (On the shallow curves the estimator may fall back to the middle.)
                    if (depth >= 20) {
                        EXPECT_EQ(other, 0) << model.Key << " n " << n << " noise " << sigma;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(IndentationVerdicts, RightModel,
                         testing::Values("paraboloid", "cone", "pyramid3", "sphere"));

// The RMS of the residual of a noiseless fit of model to the truth's force: the model error.
double ModelError(const numeric::IndentShape& truth, double e, std::size_t n, const char* model) {
    const fits::IndentOutcome o =
        fits::FitIndentation(Approach(truth, e, std::vector<double>(n, 0.0)), Settings(model));
    return o.ResidualRms;
}

// Cone data fitted as a paraboloid, the noise just below a third of the model error (the least
// model error the flag must see): flagged on at least 90 of 100 curves, white or correlated.
TEST(IndentationVerdicts, WrongModelIsFlaggedWhenItsErrorExceedsThreeTimesTheNoise) {
    std::mt19937 random(31);
    const numeric::IndentShape cone(*numeric::FindIndentModel("cone"), numeric::IndentGeometry{});
    const double e = 2000; // Pa: 1.98 nN at the deepest point
    for (std::size_t n : {300u, 1000u, 12000u}) {
        const double error = ModelError(cone, e, n, "paraboloid");
        ASSERT_GT(error, 0);
        const double sigma = error / 3.01;
        for (double rho : {0.0, 0.4}) {
            const int curves = n > 5000 ? 10 : 100; // as on the grid
            int flagged = 0;
            for (int k = 0; k < curves; ++k) {
                const fits::IndentOutcome o = fits::FitIndentation(
                    Approach(cone, e, Noise(n, sigma, rho, random)), Settings("paraboloid"));
                ASSERT_NE(o.Status, ResultStatus::Refused) << o.Reason;
                if (Has(o, fits::indentflag::Residual)) ++flagged;
            }
            std::printf("cone as paraboloid n %5zu model error %.3g N noise %.3g N rho %.1f: "
                        "flagged %d of %d\n",
                        n, error, sigma, rho, flagged, curves);
            EXPECT_GE(flagged * 100, 90 * curves) << "n " << n << " rho " << rho;
        }
    }
}

// The 95 % intervals of E and the contact point on paraboloid curves of 1000 points and 50 pN
// noise, AR(1) from white to rho = 0.9: they hold on at least 90 of 100 curves, and on white
// noise on 92 to 98 (neither too narrow nor needlessly wide). A sample of 100 curves scatters by
// about 2 about the true coverage (on 400 curves a value of rho: 94 to 95 %).
TEST(IndentationVerdicts, IntervalsHoldUnderCorrelatedNoise) {
    std::mt19937 random(1);
    const numeric::IndentShape shape(*numeric::FindIndentModel("paraboloid"),
                                     numeric::IndentGeometry{});
    const double sigma = 50e-12;
    const double e = 100 * sigma / shape(ContactPoint);
    for (double rho : {0.0, 0.3, 0.6, 0.9}) {
        int eHits = 0, cpHits = 0;
        double factor = 0;
        for (int k = 0; k < 100; ++k) {
            const fits::IndentOutcome o = fits::FitIndentation(
                Approach(shape, e, Noise(1000, sigma, rho, random)), Settings("paraboloid"));
            ASSERT_TRUE(o.Fit.HaveIntervals) << o.Reason;
            if (o.Fit.ELow <= e && e <= o.Fit.EHigh) ++eHits;
            if (o.Fit.ContactLow <= ContactPoint && ContactPoint <= o.Fit.ContactHigh) ++cpHits;
            factor += o.CorrelationFactor / 100;
        }
        std::printf("rho %.1f: coverage E %d cp %d of 100, mean correlation factor %.2f "
                    "(AR(1): %.2f)\n",
                    rho, eHits, cpHits, factor, (1 + rho) / (1 - rho));
        EXPECT_GE(eHits, 90) << rho;
        EXPECT_GE(cpHits, 90) << rho;
        if (rho == 0) {
            EXPECT_GE(eHits, 92);
            EXPECT_LE(eHits, 98);
            EXPECT_GE(cpHits, 92);
            EXPECT_LE(cpHits, 98);
        }
    }
}

} // namespace

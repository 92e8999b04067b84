// The power-law viscoelastic fit of a synthetic 2 x 1000-point curve (E0 = 1000 Pa, beta 0.25, a
// paraboloid of R = 5 um, 1 um in at 2 um/s and out, 20 pN of noise): the whole fit with its
// intervals and the second reading, the joint fit alone, one evaluation of the forces (the unit
// the fit's time is made of), and the elastic fit of the approach it starts from.
#include <benchmark/benchmark.h>

#include "fits/Indentation.h"
#include "fits/Viscoelastic.h"
#include "numeric/PowerLawTing.h"

#include <memory>
#include <random>

namespace {

using namespace quorvex;

fits::IndentSettings Paraboloid() {
    fits::IndentSettings s;
    s.Model = numeric::FindIndentModel("paraboloid");
    s.Geometry.TipRadius = 5e-6;
    s.Geometry.Poisson = 0.5;
    return s;
}

ForceCurve Curve(const char* model = "paraboloid", double beta = 0.25) {
    const double v = 2e-6, k = 0.05, h = 1e-3, top = 2e-6, cp = 1e-6;
    const std::size_t n = 1000;
    fits::IndentSettings settings = Paraboloid();
    settings.Model = numeric::FindIndentModel(model);
    const numeric::IndentShape shape(*settings.Model, settings.Geometry);
    const numeric::PowerLawRamp ramp{shape.Coefficient(), 1.5, 1000, 1, beta, v};
    const double contact = (top - cp) / v, deepest = static_cast<double>(n - 1) * h;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 20e-12);
    auto s = std::make_shared<SourceCurve>();
    s->Unit = DeflectionUnit::Newton;
    for (std::size_t i = 0; i < 2 * n; ++i) {
        const double t = static_cast<double>(i) * h;
        const bool in = i < n;
        const double x = in ? top - v * t : top - v * deepest + v * (t - deepest);
        const double f = in ? numeric::RampApproachForce(ramp, t - contact)
                            : numeric::RampRetractForce(ramp, deepest - contact, t - contact);
        s->Time.push_back(t);
        s->HeightPiezo.push_back(x - f / k);
        s->Deflection.push_back(f + noise(rng));
        s->Segment.push_back(in ? 0 : 1);
    }
    ForceCurve c;
    c.Origin.Meta.SpringConstant = k;
    c.Source = s;
    return c;
}

void BM_ViscoelasticFit2x1000(benchmark::State& state) {
    const ForceCurve curve = Curve();
    const fits::IndentSettings settings = Paraboloid();
    fits::ViscoOutcome o;
    for (auto _ : state) {
        o = fits::FitViscoelastic(curve, settings, {true, 1});
        benchmark::DoNotOptimize(o.Fit.E0);
    }
    // Full-resolution evaluations of the forces: the joint fit, the approach's and the
    // retract's readings.
    state.counters["joint"] = static_cast<double>(o.Fit.Evaluations);
    state.counters["approach"] = static_cast<double>(o.Approach.Evaluations);
    state.counters["retract"] = static_cast<double>(o.Retract.Evaluations);
}
BENCHMARK(BM_ViscoelasticFit2x1000)->Unit(benchmark::kMillisecond);

// The joint fit with its intervals alone, from the elastic fit's contact point and bracket as
// FitViscoelastic forms them.
void BM_JointFitWithIntervals2x1000(benchmark::State& state) {
    const ForceCurve curve = Curve();
    const fits::ViscoOutcome o = fits::FitViscoelastic(curve, Paraboloid(), {true, 1});
    const fits::IndentOutcome elastic = fits::FitIndentation(curve, Paraboloid());
    const numeric::IndentShape shape(*Paraboloid().Model, Paraboloid().Geometry);
    const fits::ViscoProblem problem(shape, o.Time, o.TipPosition, o.Force, o.ApproachPoints, 1);
    const double cp = elastic.Fit.Best.ContactPoint, reach = 0.5 * elastic.Fit.MaxIndentation;
    for (auto _ : state) benchmark::DoNotOptimize(problem.Fit(cp - reach, cp + reach, cp).E0);
}
BENCHMARK(BM_JointFitWithIntervals2x1000)->Unit(benchmark::kMillisecond);

void BM_ElasticFitOfTheApproach(benchmark::State& state) {
    const ForceCurve curve = Curve();
    const fits::IndentSettings settings = Paraboloid();
    for (auto _ : state) benchmark::DoNotOptimize(fits::FitIndentation(curve, settings));
}
BENCHMARK(BM_ElasticFitOfTheApproach)->Unit(benchmark::kMillisecond);

void BM_TingEvaluation2x1000(benchmark::State& state) {
    const ForceCurve curve = Curve();
    const fits::ViscoOutcome o = fits::FitViscoelastic(curve, Paraboloid(), {true, 1});
    const numeric::IndentShape shape(*Paraboloid().Model, Paraboloid().Geometry);
    const numeric::PowerLawTing ting(shape, o.Time, o.TipPosition, o.ApproachPoints, 1);
    numeric::PowerLawTing::Evaluation ev;
    for (auto _ : state) {
        ting.Evaluate(o.Fit.ContactPoint, o.Fit.Beta, ev);
        benchmark::DoNotOptimize(ev.Unit.data());
    }
}
BENCHMARK(BM_TingEvaluation2x1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// One paint of the plot window over a 20,000-point curve (10,000 points per trace, both drawn,
// with the gradient line), offscreen.
#include "curve/Ranging.h"
#include "fits/Fits.h"
#include "ui/DataForm.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <cmath>

using namespace quorvex;
using namespace quorvex::ui;

namespace {

class Host : public PlotHost {
  public:
    Host() { session.ParameterSpring = 0.05f; }
    CurveSession session;
    ForceCurve& curve = session.Curve();
    PlotView& view = session.View();
    FitResult& result = session.Result();
    CurveSession& Session() override { return session; }
    void SetToolPanel(const QString&) override {}
    void ShowResults() override {}
    void PlotClosed() override {}
    void ZoomButtonClick() override {}
    void ViewAllButtonClick() override {}
    void ManualSensitivityButtonClick() override {}
    void ManualFsButtonClick() override {}
    void EditMenuCopyClick() override {}
};

void BM_Paint20000(benchmark::State& state) {
    Host host;
    ForceCurve& c = host.curve;
    const int n = 10000;
    c.Resize(n);
    c.ApproachDisplacement.resize(n);
    for (int i = 0; i < n; ++i) {
        const float z = 20000.0f * static_cast<float>(i) / n; // Angstrom
        const float noise = 0.01f * std::sin(static_cast<float>(i));
        c.Displacement[i] = z;
        c.Retreat[i] = (z < 5000 ? (5000 - z) * 0.005f : 0) - (z < 8000 ? 1.5f : 0) + noise;
        c.ApproachDisplacement[i] = z;
        c.Approach[i] = (z < 5000 ? (5000 - z) * 0.005f : 0) + noise;
    }
    RangeCurve(c);
    FrameCurve(host.view, c);
    c.Loaded = true;
    GradientFit(c, 0.05f, host.result);
    TDataForm form(host);
    form.resize(800, 600);
    form.show();
    QApplication::processEvents();
    for (auto _ : state) form.Repaint();
}
BENCHMARK(BM_Paint20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

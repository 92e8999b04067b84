// How long the Map tab takes to show a 128 x 128 map: building the grid from the per-curve rows,
// and drawing it (colour map, scale, replot) in the window at its usual size. Runs on Qt's
// offscreen platform unless a platform is named.
#include "output/Series.h"
#include "ui/AnalysisForm.h"

#include <QApplication>

#include <qcustomplot.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace quorvex;

std::vector<SeriesRow> MapRows(int side) {
    std::vector<SeriesRow> rows;
    rows.reserve(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            SeriesRow r;
            r.File = "map.jpk-qi-data";
            r.Curve = static_cast<std::size_t>(y * side + x);
            r.Fad = 1 + std::sin(0.1 * x) * std::cos(0.07 * y);
            r.S = 40 + x % 7;
            r.Sensitivity = -0.002;
            r.Status = (x * 31 + y * 17) % 23 == 0 ? "refused" : "ok";
            r.GridX = x;
            r.GridY = y;
            rows.push_back(std::move(r));
        }
    return rows;
}

const MapGeometry Size10um{{}, {}, 10e-6, 10e-6};

void BM_BuildMapGrid128(benchmark::State& state) {
    const std::vector<SeriesRow> rows = MapRows(128);
    for (auto _ : state) {
        MapGrid grid = BuildMapGrid(rows, "map.jpk-qi-data", Size10um);
        benchmark::DoNotOptimize(grid.Cells.data());
    }
}
BENCHMARK(BM_BuildMapGrid128)->Unit(benchmark::kMillisecond);

// The whole step a user waits for: a new map handed to the shown window, drawn and painted.
void BM_MapTabShows128(benchmark::State& state) {
    const std::vector<SeriesRow> rows = MapRows(128);
    ui::AnalysisForm form;
    form.resize(960, 640);
    form.Tabs->setCurrentIndex(2);
    form.show();
    QApplication::processEvents();
    for (auto _ : state) {
        form.ShowMap(BuildMapGrid(rows, "map.jpk-qi-data", Size10um));
        form.MapPlot->repaint();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_MapTabShows128)->Unit(benchmark::kMillisecond);

// Switching the chooser between quantities on a map already shown.
void BM_MapQuantitySwitch128(benchmark::State& state) {
    ui::AnalysisForm form;
    form.resize(960, 640);
    form.Tabs->setCurrentIndex(2);
    form.show();
    form.ShowMap(BuildMapGrid(MapRows(128), "map.jpk-qi-data", Size10um));
    QApplication::processEvents();
    int k = 0;
    for (auto _ : state) {
        form.SetMapQuantity(++k % 2 ? MapQuantity::S : MapQuantity::Fad);
        form.MapPlot->repaint();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_MapQuantitySwitch128)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

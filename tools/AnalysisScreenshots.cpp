// Writes a picture of each tab of the Analysis window into a folder: the windows log the example
// series with Log+Open (the Series tab), open the shared JPK force-map sample (the Map tab shows
// its map) and then the calibrated JPK sample fitted with the simplex (the Curve tab, in nm and
// nN). Without the samples folder the Curve tab shows fs1 and the Map tab a demonstration grid:
// the nine logged results laid out over 12 x 12 cells of a 5 x 5 um square.
//   analysis_screenshots EXAMPLES_FOLDER OUTPUT_FOLDER [SAMPLES_FOLDER]
#include "ui/AnalysisForm.h"
#include "ui/QuorvexWindows.h"
#include "ui/ScriptedDialogs.h"

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <QRadioButton>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace quorvex;
using namespace quorvex::ui;

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(
            stderr, "usage: analysis_screenshots EXAMPLES_FOLDER OUTPUT_FOLDER [SAMPLES_FOLDER]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string examples = argv[1], out = argv[2];
    const std::string samples = argc == 4 ? argv[3] : "";
    const std::string mapSample = samples + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
    const std::string curveSample = samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
    const bool haveSamples = !samples.empty() && std::filesystem::exists(mapSample) &&
                             std::filesystem::exists(curveSample);
    if (!samples.empty() && !haveSamples)
        std::fprintf(stderr, "analysis_screenshots: no samples in %s: the examples only\n",
                     samples.c_str());
    std::error_code error;
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / "quorvex-screenshots-log.txt";
    std::filesystem::remove(log, error);

    QuorvexWindows windows(std::make_unique<ScriptedDialogs>());
    TMainForm& main = *windows.MainForm;
    main.LogSaveDialog.FileName = log.string();
    main.OpenChosenFile(examples + "/fs1.txt");
    if (!main.Curve().Loaded) {
        std::fprintf(stderr, "analysis_screenshots: cannot read %s/fs1.txt\n", examples.c_str());
        return 1;
    }
    for (int i = 2; i <= 9; ++i) main.LoadAndLogButton->click();
    main.LogButton->click();
    std::filesystem::remove(log, error);
    main.OptionsAnalysisClick();
    AnalysisForm& form = *main.Analysis;
    form.resize(1000, 640);

    if (haveSamples) {
        main.OpenChosenFile(mapSample);
        QApplication::processEvents();
        if (!QTest::qWaitFor([&form] { return !form.MapBusy(); }, 120000))
            std::fprintf(stderr, "the map of %s did not finish\n", mapSample.c_str());
        // The calibrated curve with the global fit, the method chosen in the Parameters.
        windows.OptionsForm->GlobalItem->setChecked(true);
        main.OpenChosenFile(curveSample);
    } else {
        main.OpenChosenFile(examples + "/fs1.txt");
        std::vector<SeriesRow> tiled;
        const std::vector<SeriesRow> logged = form.SeriesShown();
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                SeriesRow row = logged[static_cast<std::size_t>(x * 5 + y * 3) % logged.size()];
                row.File = "example series on a demonstration grid";
                row.Curve = static_cast<std::size_t>(y * 12 + x);
                row.GridX = x;
                row.GridY = y;
                if ((y * 12 + x) % 13 == 0) row.Status = "refused";
                tiled.push_back(row);
            }
        form.ShowMap(BuildMapGrid(tiled, tiled.front().File, MapGeometry{{}, {}, 5e-6, 5e-6}));
    }
    QApplication::processEvents();

    std::filesystem::create_directories(out, error);
    const char* names[] = {"analysis-curve.png", "analysis-series.png", "analysis-map.png"};
    for (int tab = 0; tab < 3; ++tab) {
        form.Tabs->setCurrentIndex(tab);
        QApplication::processEvents();
        const std::string path = out + "/" + names[tab];
        if (!form.grab().save(QString::fromStdString(path), "PNG")) {
            std::fprintf(stderr, "analysis_screenshots: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

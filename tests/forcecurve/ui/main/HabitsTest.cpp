// The windows as a lab tool uses them day to day: what a refused read leaves, the folders the
// file dialogs open in, the shortcuts and files dropped on the windows, the Map tab's fill, the
// dialogs' keyboard order.
#include "WindowFixture.h"

#include "ui/AnalysisForm.h"
#include "ui/IndentationForm.h"
#include "ui/QtDialogs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <QTimer>

#include <qcustomplot.h>

#include <filesystem>
#include <functional>

namespace quorvex::ui::testing {
namespace {

class HabitsTest : public WindowTest {};

// The Curve tab's plot as an image of a fixed size, to be compared pixel for pixel.
QImage CurvePlotImage(AnalysisForm& form) {
    return form.CurvePlot->toPixmap(400, 300).toImage();
}

// A curve file that cannot be read after a good one, opened through the menu or reached by Open
// Next: the status bar and the Curve tab look as they did before any curve was read.
TEST_F(HabitsTest, ARefusedReadLeavesNoResultOfTheCurveBefore) {
    const QuorvexWindows pristine(std::make_unique<ScriptedDialogs>());
    const QImage emptyStatus = pristine.MainForm->StatusBar->grab().toImage();
    const QImage emptyCurveTab = CurvePlotImage(*pristine.MainForm->Analysis);
    for (const bool openNext : {false, true}) {
        SCOPED_TRACE(openNext ? "Open Next" : "File > Open");
        QuorvexWindows windows(std::make_unique<ScriptedDialogs>());
        TMainForm& main = *windows.MainForm;
        auto& script = static_cast<ScriptedDialogs&>(main.DialogService());
        const std::string sub = openNext ? "next" : "open";
        const std::string good = WriteFile(sub + "-series1.txt", GoodTextCurve());
        const std::string bad = WriteFile(sub + "-series2.txt", "h\nh\nh\nh\nh\n1,2\n");
        main.OptionsAnalysis->trigger();
        script.AnswerFile(good);
        main.FileOpen->trigger();
        QApplication::processEvents();
        ASSERT_TRUE(main.Curve().Loaded);
        ASSERT_NE(main.StatusBar->PanelText(0), "Force:");
        ASSERT_NE(CurvePlotImage(*main.Analysis), emptyCurveTab);
        main.ZoomButton->click();
        ASSERT_EQ(main.StatusBar->PanelText(2), "Zoom");
        if (openNext) {
            main.LoadNextButton->click();
        } else {
            script.AnswerFile(bad);
            main.FileOpen->trigger();
        }
        QApplication::processEvents();
        ASSERT_FALSE(main.Curve().Loaded);
        EXPECT_EQ(main.OpenDialog.FileName, bad);
        EXPECT_EQ(main.StatusBar->PanelText(0), "Force:");
        EXPECT_EQ(main.StatusBar->PanelText(1), "Displacement:");
        EXPECT_EQ(main.StatusBar->PanelText(2), "");
        EXPECT_EQ(main.StatusBar->grab().toImage(), emptyStatus);
        EXPECT_EQ(main.Analysis->CurveResults->text(), "No curve loaded.");
        EXPECT_EQ(CurvePlotImage(*main.Analysis), emptyCurveTab)
            << "the Curve tab still shows something of the curve before";
        main.Analysis->hide();
        windows.DataForm->hide();
    }
}

// The folder a file dialog opened in: its file name's, else the folder it was given (empty: the
// working directory).
std::string OfferedFolder(const ShownDialog& shown) {
    const std::filesystem::path name(shown.FileName);
    return name.is_absolute() ? name.parent_path().string() : shown.Folder;
}

// Each file dialog opens in the folder last used with it in this run; one not used yet in the
// folder any dialog used last. A new run starts again: the open dialog in the working directory,
// the log file afmlog.txt there.
TEST_F(HabitsTest, EachFileDialogOpensInTheFolderLastUsedWithItInThisRun) {
    // Should a dialog escape the script (a Qt dialog of its own), it is closed, not waited for.
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    const std::string curve = LoadGoodCurve();
    const std::string curveFolder = std::filesystem::path(curve).parent_path().string();
    Main().OptionsAnalysis->trigger();
    AnalysisForm& analysis = *Main().Analysis;
    const std::string cwd = std::filesystem::current_path().string();
    struct DialogCase {
        const char* Name;
        QString Title;
        std::function<void()> Run;
        std::string Chosen;      // the name chosen, in a folder "to NAME" of its own
        std::string FirstFolder; // where it opens before it is used; "": the folder used last
    };
    const std::vector<DialogCase> cases = {
        {"new log", "Save Log File As", [this] { Main().FileNewLog->trigger(); }, "log.txt", cwd},
        {"save as", "Save Data As", [this] { Main().FileMenuSave->trigger(); }, "saved.csv",
         curveFolder},
        {"results table", "Save Results Table", [this] { Main().FileSaveTable->trigger(); },
         "table.csv", ""},
        {"export", "Export picture", [&analysis] { analysis.ExportButton->click(); }, "picture.png",
         ""},
        {"load results", "Load results", [&analysis] { analysis.LoadSeriesButton->click(); },
         "results.csv", ""},
        {"open", "", [this] { Main().FileOpen->trigger(); }, "curve2.txt", curveFolder},
    };
    std::string lastUsed = curveFolder;
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string chosenFolder = dir_.File(std::string("to ") + c.Name);
        std::filesystem::create_directory(chosenFolder);
        const std::string chosen = WriteFile(std::string("to ") + c.Name + "/" + c.Chosen,
                                             c.Title.isEmpty() ? GoodTextCurve() : "");
        Script().Clear();
        Script().AnswerFile(chosen);
        c.Run();
        Script().CancelFile();
        c.Run();
        QApplication::processEvents();
        std::vector<ShownDialog> files;
        for (const ShownDialog& s : Script().Shown)
            if (s.What != ShownDialog::Message) files.push_back(s);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0].Title, c.Title);
        // Before its first use: its own start, or the folder any dialog used last.
        EXPECT_EQ(OfferedFolder(files[0]), c.FirstFolder.empty() ? lastUsed : c.FirstFolder);
        EXPECT_EQ(OfferedFolder(files[1]), chosenFolder) << files[1].FileName;
        lastUsed = chosenFolder;
    }
    // The curve's own name is offered in the folder Save As wrote to.
    Script().Clear();
    Script().CancelFile();
    Main().FileMenuSave->trigger();
    ASSERT_EQ(Script().Shown.size(), 1u);
    EXPECT_EQ(std::filesystem::path(Script().Shown[0].FileName).filename(), "curve2.csv");

    // A new run remembers none of it.
    QuorvexWindows next(std::make_unique<ScriptedDialogs>());
    auto& script = static_cast<ScriptedDialogs&>(next.MainForm->DialogService());
    script.CancelFile();
    next.MainForm->FileOpen->trigger();
    script.CancelFile();
    next.MainForm->FileNewLog->trigger();
    ASSERT_EQ(script.Shown.size(), 2u);
    EXPECT_EQ(script.Shown[0].FileName, "");
    EXPECT_EQ(script.Shown[0].Folder, "");
    EXPECT_EQ(script.Shown[1].FileName, cwd + "/afmlog.txt");
    QApplication::processEvents();
    analysis.hide();
}

// Ctrl+O, Ctrl+S, Ctrl+C, Ctrl+Right (Open Next) and Ctrl+L (Log), pressed in the main window
// and in the plot window (the active one after every open), run their commands.
TEST_F(HabitsTest, ShortcutsRunTheirCommandsInTheMainAndThePlotWindow) {
    const std::string log = dir_.File("keys-log.txt");
    Main().LogSaveDialog.FileName = log;
    for (QWidget* window : {static_cast<QWidget*>(&Main()), static_cast<QWidget*>(&Plot())}) {
        const bool inMain = window == static_cast<QWidget*>(&Main());
        SCOPED_TRACE(inMain ? "main window" : "plot window");
        const std::string stem = inMain ? "main-" : "plot-";
        const std::string first = WriteFile(stem + "series1.txt", GoodTextCurve());
        WriteFile(stem + "series2.txt", GoodTextCurve(90));
        OpenThroughMenu(first);
        ASSERT_TRUE(Main().Curve().Loaded);
        Script().Clear();
        QGuiApplication::clipboard()->clear();
        window->show();
        QApplication::setActiveWindow(window);
        ASSERT_EQ(QApplication::activeWindow(), window);
        const auto press = [window](Qt::Key key) {
            QTest::keyClick(window, key, Qt::ControlModifier);
        };

        Script().CancelFile();
        press(Qt::Key_O);
        Script().CancelFile();
        press(Qt::Key_S);
        ASSERT_EQ(Script().Shown.size(), 2u);
        EXPECT_EQ(Script().Shown[0].What, ShownDialog::Open);
        EXPECT_EQ(Script().Shown[1].Title, "Save Data As");

        press(Qt::Key_C);
        EXPECT_EQ(QGuiApplication::clipboard()->image(), Plot().PlotBitmap());

        const std::size_t linesBefore = Exists(log) ? testsupport::ReadWholeFile(log).size() : 0;
        press(Qt::Key_L);
        ASSERT_TRUE(Exists(log));
        EXPECT_GT(testsupport::ReadWholeFile(log).size(), linesBefore);
        EXPECT_NE(testsupport::ReadWholeFile(log).find(stem + "series1.txt"), std::string::npos);

        press(Qt::Key_Right);
        EXPECT_EQ(Main().OpenDialog.FileName, dir_.File(stem + "series2.txt"));
        EXPECT_EQ(Main().Curve().PointCount, 90);
        window->hide();
    }
    Plot().hide();
}

// A drag carrying a local file, dropped on the main or the Analysis window.
void DropOn(QWidget& window, const QMimeData& data, bool& accepted) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    accepted = enter.isAccepted();
    if (!accepted) return;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
}

TEST_F(HabitsTest, ACurveFileDroppedOnTheMainOrTheAnalysisWindowIsOpened) {
    Main().OptionsAnalysis->trigger();
    for (QWidget* window :
         {static_cast<QWidget*>(&Main()), static_cast<QWidget*>(Main().Analysis)}) {
        const bool onMain = window == static_cast<QWidget*>(&Main());
        SCOPED_TRACE(onMain ? "main window" : "Analysis window");
        const std::string path =
            WriteFile(onMain ? "dropped on main.txt" : "dropped on analysis.txt",
                      GoodTextCurve(onMain ? 80 : 70));
        // Text alone is no file: the drag is refused and nothing opens.
        QMimeData text;
        text.setText(QString::fromStdString(path));
        bool accepted = true;
        DropOn(*window, text, accepted);
        EXPECT_FALSE(accepted);

        QMimeData file;
        file.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        DropOn(*window, file, accepted);
        EXPECT_TRUE(accepted);
        ASSERT_TRUE(Main().Curve().Loaded);
        EXPECT_EQ(Main().OpenDialog.FileName, path);
        EXPECT_EQ(Main().Curve().PointCount, onMain ? 80 : 70);
        QApplication::processEvents();
        EXPECT_EQ(Main().Analysis->Curve().File, path);
    }
    Main().Analysis->hide();
    Plot().hide();
}

// Open Next past the last curve of a file of several that is no numbered series says that its
// last curve is open; a single curve's name without a number stays "Invalid Filename".
TEST_F(HabitsTest, OpenNextPastTheLastCurveOfAMapSaysSo) {
    const std::string sample =
        std::string(QUORVEX_SAMPLES_DIR) + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no samples at " << sample;
    const std::string map = dir_.File("map.jpk-force-map");
    std::filesystem::copy_file(sample, map);
    const std::string single = WriteFile("curve.txt", GoodTextCurve());
    struct Case {
        std::string Path;
        int Steps; // Open Next presses that reach the last curve
        QString Message;
    };
    const Case cases[] = {
        {map, 3, QString::fromStdString(map) + "#3: the last curve of the map is open"},
        {single, 0, "Invalid Filename"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        OpenThroughMenu(c.Path);
        for (int i = 0; i < c.Steps; ++i) Main().LoadNextButton->click();
        Script().Clear();
        const std::string shown = Main().Curve().Name();
        Main().LoadNextButton->click();
        EXPECT_EQ(FileMessages(), std::vector<QString>{c.Message});
        EXPECT_TRUE(Main().Curve().Loaded);
        EXPECT_EQ(Main().Curve().Name(), shown) << "the last curve stays shown";
    }
    Plot().hide();
}

// The rows of dark pixels of the text drawn in the status bar between columns left and right.
std::pair<int, int> InkRows(const QImage& bar, int left, int right) {
    int top = -1, bottom = -1;
    for (int y = 4; y < 20; ++y)
        for (int x = left + 2; x < right - 2; ++x)
            if (qGray(bar.pixel(x, y)) < 80) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return {top, bottom};
}

// "Zoom" fits the tool panel in the status bar's own font: it is drawn as tall as "Force:".
TEST_F(HabitsTest, TheZoomToolNameIsDrawnInTheStatusBarsFont) {
    LoadGoodCurve();
    Main().show();
    Main().ZoomButton->click();
    ASSERT_EQ(Panel(2), "Zoom");
    const QImage bar = Main().StatusBar->grab().toImage();
    const std::pair<int, int> force = InkRows(bar, 0, 100), zoom = InkRows(bar, 250, 300);
    ASSERT_GE(force.first, 0);
    EXPECT_EQ(zoom, force) << "rows " << zoom.first << ".." << zoom.second << " against "
                           << force.first << ".." << force.second;
    EXPECT_EQ(Main().StatusBar->Panels[2]->font().pixelSize(),
              Main().StatusBar->Panels[0]->font().pixelSize());
    Main().hide();
    Plot().hide();
}

// Tab goes down the Indentation dialog's fields in the order they are shown, then to its
// buttons.
TEST_F(HabitsTest, TabGoesDownTheIndentationDialogsFieldsAsShown) {
    IndentationForm& form = *Main().IndentationDialog;
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_EQ(QApplication::activeWindow(), &form);
    form.ModelBox->setFocus();
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> fields = {form.ModelBox,    form.RadiusEdit,   form.AngleEdit,
                                          form.PoissonEdit, form.EstimatorBox, form.WeightEdit};
    for (std::size_t i = 1; i < fields.size(); ++i)
        ASSERT_LT(fields[i - 1]->y(), fields[i]->y()) << "the fields as shown, top to bottom";
    ASSERT_EQ(visited.size(), fields.size() + 1);
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(visited[i], fields[i])
            << "Tab " << i << " reached " << visited[i]->objectName().toStdString();
    EXPECT_TRUE(qobject_cast<QPushButton*>(visited.back())) << "then the buttons";
    form.hide();
}

// The Map tab fills a force map's cells with the progress of the file's count of curves and can
// be cancelled; it is cancelled here as soon as the first progress shows, before the map made can
// be shown. The cancelled map waits for Fill map, which fills it from the start.
TEST_F(HabitsTest, TheMapTabsFillShowsItsTotalAndCanBeCancelled) {
    const std::string sample =
        std::string(QUORVEX_SAMPLES_DIR) + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no samples at " << sample;
    const std::string map = dir_.File("map.jpk-force-map");
    std::filesystem::copy_file(sample, map);
    Main().OptionsAnalysis->trigger();
    AnalysisForm& analysis = *Main().Analysis;
    analysis.Tabs->setCurrentIndex(2);
    bool cancelled = false;
    long long total = 0;
    int barMaximum = 0;
    QString shown;
    const QMetaObject::Connection connection = QObject::connect(
        &analysis, &AnalysisForm::MapProgressShown, [&](std::size_t, long long announced) {
            if (cancelled) return;
            cancelled = true;
            total = announced;
            barMaximum = analysis.MapProgress->maximum();
            shown = analysis.MapInfo->text();
            ASSERT_TRUE(analysis.MapCancelButton->isVisible());
            QTest::mouseClick(analysis.MapCancelButton, Qt::LeftButton);
        });
    OpenThroughMenu(map);
    ASSERT_TRUE(Main().Curve().Loaded);
    QApplication::processEvents(); // the Analysis window follows: the fill starts
    ASSERT_TRUE(cancelled || analysis.MapBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled || !analysis.MapBusy(); }, 60000));
    ASSERT_TRUE(cancelled) << "no progress was shown";
    EXPECT_EQ(total, 4);
    EXPECT_EQ(barMaximum, 4);
    EXPECT_TRUE(shown.contains(" of 4...")) << shown.toStdString();
    EXPECT_FALSE(analysis.MapBusy());
    QApplication::processEvents(); // the word of the map made, dropped
    EXPECT_TRUE(analysis.Map().Empty()) << "a cancelled fill shows no map";
    EXPECT_TRUE(analysis.MapInfo->text().contains("cancelled after"))
        << analysis.MapInfo->text().toStdString();
    EXPECT_FALSE(analysis.MapProgress->isVisible());
    EXPECT_FALSE(analysis.MapCancelButton->isVisible());

    ASSERT_TRUE(analysis.MapFillButton->isVisible());

    // The next curve of the file does not start the cancelled fill again; Fill map does, and the
    // map is filled and shown.
    Main().LoadNextButton->click();
    QApplication::processEvents();
    ASSERT_EQ(Main().Curve().Origin.Index, 1u);
    EXPECT_FALSE(analysis.MapBusy());
    EXPECT_TRUE(analysis.Map().Empty());
    EXPECT_TRUE(analysis.MapInfo->text().contains("cancelled after"));
    QTest::mouseClick(analysis.MapFillButton, Qt::LeftButton);
    EXPECT_FALSE(analysis.MapFillButton->isVisible());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !analysis.MapBusy() && !analysis.Map().Empty(); }, 60000))
        << analysis.MapInfo->text().toStdString();
    EXPECT_EQ(analysis.Map().File, map);
    EXPECT_FALSE(analysis.MapProgress->isVisible());
    QObject::disconnect(connection);
    analysis.hide();
    Plot().hide();
}

// Qt's dialog opens in the folder it is given for a name without one.
TEST(HabitsQtDialogs, ABareNameIsOfferedInTheFolderGiven) {
    testsupport::TempDir dir;
    FileDialogState state{"Export picture", "PNG (*.png)|*.png", 1, "curve.png", dir.Path()};
    QString offered;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        offered = box->directory().absolutePath();
        QMetaObject::invokeMethod(box, "accept");
    });
    QtDialogs dialogs;
    EXPECT_TRUE(dialogs.RunSaveDialog(state, nullptr));
    EXPECT_EQ(offered.toStdString(), dir.Path());
    EXPECT_EQ(state.FileName, dir.File("curve.png"));
}

} // namespace
} // namespace quorvex::ui::testing

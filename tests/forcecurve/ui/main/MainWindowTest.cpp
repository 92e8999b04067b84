// The main window as built: geometry, controls, glyphs, menu, status bar, and the commands that
// must do nothing while no curve is loaded.
#include "WindowFixture.h"
#include "curve/NumberFormat.h"
#include "ui/Glyphs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <cstring>
#include <functional>

namespace quorvex::ui::testing {
namespace {

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, ClientAreaIsFixedBelowTheMenuBar) {
    Main().show();
    EXPECT_EQ(Main().windowTitle(), "Quorvex");
    EXPECT_EQ(Main().ClientArea->size(), QSize(380, 124));
    EXPECT_GE(Main().ClientArea->y(), Main().menuBar()->geometry().bottom() + 1);
    EXPECT_EQ(Main().width(), 380);
    EXPECT_EQ(Main().height(), Main().ClientArea->geometry().bottom() + 1);
    EXPECT_EQ(Main().minimumSize(), Main().maximumSize());
    EXPECT_FALSE(Main().windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Main().windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(Main().pos(), QPoint(32, 125));
    EXPECT_EQ(Main().StatusBar->geometry(), QRect(0, 102, 380, 22));
    // The last panel runs on to the right edge of the window.
    const int widths[3] = {100, 150, 380 - 250};
    int left = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Main().StatusBar->Panels[i]->x(), left) << "panel " << i;
        EXPECT_EQ(Main().StatusBar->Panels[i]->width(), widths[i]) << "panel " << i;
        left += widths[i];
    }
    Main().hide();
}

TEST_F(MainWindowTest, ToolNamesAreReadableWithinTheThirdPanel) {
    Main().show();
    for (const char* name : {"Zoom", "Sensitivity", "Measure FS"}) {
        SCOPED_TRACE(name);
        Main().SetToolPanel(name);
        QLabel* panel = Main().StatusBar->Panels[2];
        // The whole name fits the panel's own 50 pixels, inside its frame and indent.
        EXPECT_LE(QFontMetrics(panel->font()).horizontalAdvance(name) + panel->indent() +
                      2 * panel->frameWidth(),
                  50);
        // And so it is drawn: dark pixels of the text, none right of the 50 pixels.
        const QImage picture = Main().StatusBar->grab().toImage();
        int first = -1, last = -1;
        for (int x = 250; x < picture.width(); ++x)
            for (int y = 4; y < 20; ++y)
                if (qGray(picture.pixel(x, y)) < 80) {
                    if (first < 0) first = x;
                    last = x;
                }
        EXPECT_GE(first, 250 + panel->frameWidth());
        EXPECT_GT(last, first + 10);
        EXPECT_LT(last, 300 - panel->frameWidth());
    }
    Main().hide();
}

TEST_F(MainWindowTest, ButtonsSitAtTheirPlacesWithTheirHints) {
    struct Case {
        QAbstractButton* Button;
        QRect Geometry;
        const char* Caption;
        const char* Hint;
    };
    const Case cases[] = {
        {Main().SimplexButton, {64, 24, 25, 25}, "", "Simplex fit"},
        {Main().GradButton, {88, 24, 25, 25}, "", "Gradient fit"},
        {Main().ManualSensitivityButton, {64, 48, 25, 25}, "", "Set sensitivity"},
        {Main().ManualFsButton, {88, 48, 25, 25}, "", "Measure FS"},
        {Main().ZoomButton, {136, 24, 25, 25}, "", "Zoom"},
        {Main().ViewAllButton, {136, 48, 25, 25}, "", "View all"},
        {Main().LoadNextButton, {192, 56, 75, 25}, "Open Next", "Open next fs curve"},
        {Main().LoadAndLogButton,
         {192, 32, 75, 25},
         "Log+Open",
         "Write to log, and open next curve"},
        {Main().LogButton, {192, 8, 75, 25}, "Log", "Write to log file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Hint);
        EXPECT_EQ(c.Button->parentWidget(), Main().ClientArea);
        EXPECT_EQ(c.Button->geometry(), c.Geometry);
        EXPECT_EQ(c.Button->text(), c.Caption);
        EXPECT_EQ(c.Button->toolTip(), c.Hint);
        EXPECT_TRUE(c.Button->isEnabled());
    }
    // Tab order of the push buttons; the first has the focus when the window opens.
    EXPECT_EQ(Main().LoadNextButton->nextInFocusChain(), Main().LoadAndLogButton);
    EXPECT_EQ(Main().LoadAndLogButton->nextInFocusChain(), Main().LogButton);
    Main().show();
    QApplication::setActiveWindow(&Main());
    EXPECT_EQ(QApplication::focusWidget(), Main().LoadNextButton);
    Main().hide();
}

// Rests the mouse on the button and waits a few seconds at most for its hint to come up.
bool HintComesUp(QWidget* button) {
    QToolTip::hideText();
    QTest::mouseMove(button->window(), QPoint(1, 1));
    QTest::mouseMove(button, button->rect().center());
    for (int waited = 0; waited < 3000; waited += 20) {
        if (QToolTip::isVisible() && QToolTip::text() == button->toolTip()) return true;
        QTest::qWait(20);
    }
    return false;
}

TEST_F(MainWindowTest, HintsShowWhicheverQuorvexWindowIsActive) {
    LoadGoodCurve(); // shows the plot window
    Main().show();
    struct Case {
        const char* Active;
        QWidget* Window;
    };
    for (const Case& c : {Case{"the main window", &Main()}, Case{"the plot window", &Plot()}}) {
        SCOPED_TRACE(c.Active);
        QApplication::setActiveWindow(c.Window);
        QTest::qWait(0);
        ASSERT_EQ(QApplication::activeWindow(), c.Window);
        EXPECT_TRUE(HintComesUp(Main().SimplexButton));
        EXPECT_TRUE(HintComesUp(Main().LogButton));
    }
    QToolTip::hideText();
    Plot().hide();
    Main().hide();
}

TEST_F(MainWindowTest, MenuHasItsAccessLettersItsShortcutsAndExportDisabled) {
    const QList<QAction*> menus = Main().menuBar()->actions();
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(menus[0]->text(), "&File");
    EXPECT_EQ(menus[1]->text(), "&Edit");
    EXPECT_EQ(menus[2]->text(), "&Options");
    EXPECT_EQ(menus[3]->text(), "&Help");
    const QList<QAction*> file = Main().FileMenu->actions();
    ASSERT_EQ(file.size(), 6);
    EXPECT_EQ(file[0], Main().FileOpen);
    EXPECT_EQ(file[1], Main().FileNewLog);
    EXPECT_EQ(file[2], Main().FileMenuSave);
    EXPECT_EQ(file[3], Main().FileSaveTable); // below the file commands, above Exit
    EXPECT_TRUE(file[4]->isSeparator());
    EXPECT_EQ(file[5], Main().FileExit);
    struct Item {
        QAction* Action;
        const char* Caption;
        bool Enabled;
        const char* Shortcut; // "" none
    };
    const Item items[] = {
        {Main().FileOpen, "&Open...", true, "Ctrl+O"},
        {Main().FileNewLog, "&New Log...", true, ""},
        {Main().FileMenuSave, "Save &As", false, "Ctrl+S"},
        {Main().FileSaveTable, "Save Results &Table...", true, ""},
        {Main().FileExit, "E&xit", true, ""},
        {Main().EditMenuCopy, "&Copy", false, "Ctrl+C"},
        {Main().OptionsParameters, "&Parameters", true, ""},
        {Main().HelpAbout, "&About", true, ""},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.Caption);
        EXPECT_EQ(item.Action->text(), item.Caption);
        EXPECT_EQ(item.Action->isEnabled(), item.Enabled);
        EXPECT_EQ(item.Action->shortcut().toString(QKeySequence::PortableText), item.Shortcut);
    }
}

TEST_F(MainWindowTest, StartsWithNoCurveAndTheDefaults) {
    EXPECT_EQ(Panel(0), "Force:");
    EXPECT_EQ(Panel(1), "Displacement:");
    EXPECT_EQ(Panel(2), "");
    EXPECT_FALSE(Main().Curve().Loaded);
    EXPECT_EQ(Main().Curve().PointCount, 128);
    EXPECT_EQ(Main().View().ToolMode, ToolNone);
    EXPECT_FALSE(Main().View().ZoomArmed);
    EXPECT_EQ(Main().Result().SimplexTolerance, 1e-6f);
    EXPECT_EQ(Main().Result().ResultMethod, MethodSimplex);
    EXPECT_EQ(Main().Result().FsForce, 0.0f);
    EXPECT_FALSE(Plot().isVisible());
    EXPECT_EQ(Main().LogSaveDialog.FileName, DefaultLogFileName());
    EXPECT_EQ(Main().LogSaveDialog.Title, "Save Log File As");
    EXPECT_EQ(Main().SaveAsDialog.FilterIndex, 1);
    EXPECT_EQ(Main().OpenDialog.FileName, "");
}

TEST_F(MainWindowTest, ShowResultsRoundsToThreeDecimalsWithUnits) {
    struct Case {
        float Force, Displacement;
        const char* ForceText;
        const char* DisplacementDigits;
    };
    const Case cases[] = {
        {1.23456f, -12.5f, "Force:1.235 nN", "Displacement:-12.500 "},
        {0.0f, 0.0f, "Force:0.000 nN", "Displacement:0.000 "},
        {-3.0f, 1234.5678f, "Force:-3.000 nN", "Displacement:1234.568 "},
    };
    for (const Case& c : cases) {
        Main().Session().Result().FsForce = c.Force;
        Main().Session().Result().FsDisplacement = c.Displacement;
        Main().ShowResults();
        EXPECT_EQ(Panel(0), c.ForceText);
        EXPECT_EQ(Panel(1), QString(c.DisplacementDigits) + QChar(0x00C5));
    }
}

TEST_F(MainWindowTest, GlyphMapsAreThirtyTwoByFifteenInThePalette) {
    for (Glyph g : {Glyph::Simplex, Glyph::Grad, Glyph::ManualSensitivity, Glyph::ManualFs,
                    Glyph::Zoom, Glyph::ViewAll}) {
        const char* const* rows = GlyphRows(g);
        for (int y = 0; y < 16; ++y) {
            ASSERT_EQ(std::strlen(rows[y]), 32u) << "glyph " << int(g) << " row " << y;
            for (int x = 0; x < 32; ++x) {
                QRgb colour;
                EXPECT_TRUE(GlyphPaletteColour(rows[y][x], colour))
                    << "glyph " << int(g) << " at " << x << "," << y;
            }
        }
        const QImage bitmap = GlyphBitmap(g);
        EXPECT_EQ(bitmap.size(), QSize(32, 16));
        EXPECT_EQ(bitmap.pixel(0, 15), qRgb(128, 128, 0)) << "bottom-left is the olive key";
        const QImage normal = GlyphIcon(g).pixmap(16, 16, QIcon::Normal).toImage();
        EXPECT_EQ(qAlpha(normal.pixel(0, 15)), 0) << "olive is drawn transparent";
    }
}

TEST_F(MainWindowTest, GlyphPixelsShowTheirPictures) {
    const QRgb red = qRgb(255, 0, 0), black = qRgb(0, 0, 0), grey = qRgb(128, 128, 128),
               olive = qRgb(128, 128, 0), yellow = qRgb(255, 255, 0), white = qRgb(255, 255, 255);
    const QImage zoom = GlyphBitmap(Glyph::Zoom);
    const QImage viewAll = GlyphBitmap(Glyph::ViewAll);
    EXPECT_EQ(zoom.pixel(6, 6), red);    // the plus crosses the lens centre
    EXPECT_EQ(zoom.pixel(6, 4), red);    // its vertical arm
    EXPECT_NE(viewAll.pixel(6, 4), red); // the minus has none
    EXPECT_EQ(viewAll.pixel(6, 6), red);
    EXPECT_EQ(zoom.pixel(6, 1), black);         // rim
    EXPECT_EQ(zoom.pixel(12, 12), yellow);      // handle
    EXPECT_EQ(zoom.pixel(16 + 6, 1), grey);     // disabled: grey outline
    EXPECT_EQ(zoom.pixel(16 + 7, 6), grey);     // and a grey plus
    EXPECT_EQ(viewAll.pixel(16 + 7, 4), olive); // disabled minus has no vertical arm
    EXPECT_EQ(GlyphBitmap(Glyph::ManualSensitivity).pixel(2, 1), red);
    EXPECT_EQ(GlyphBitmap(Glyph::ManualSensitivity).pixel(2, 9), white); // arrow body
    EXPECT_EQ(GlyphBitmap(Glyph::ManualFs).pixel(10, 5), red);           // the step
    EXPECT_EQ(GlyphBitmap(Glyph::Grad).pixel(5, 7), black);              // the fraction bar
    // The first four have empty disabled images.
    for (Glyph g : {Glyph::Simplex, Glyph::Grad, Glyph::ManualSensitivity, Glyph::ManualFs}) {
        const QImage b = GlyphBitmap(g);
        for (int y = 0; y < 16; ++y)
            for (int x = 16; x < 32; ++x) ASSERT_EQ(b.pixel(x, y), olive) << int(g);
    }
}

// Commands that need a curve, as the user gives them.
struct Command {
    const char* Name;
    std::function<void(TMainForm&)> Run;
};

std::vector<Command> CurveCommands() {
    return {
        {"Simplex fit", [](TMainForm& m) { m.SimplexButton->click(); }},
        {"Gradient fit", [](TMainForm& m) { m.GradButton->click(); }},
        {"Set sensitivity", [](TMainForm& m) { m.ManualSensitivityButton->click(); }},
        {"Measure FS", [](TMainForm& m) { m.ManualFsButton->click(); }},
        {"Zoom", [](TMainForm& m) { m.ZoomButton->click(); }},
        {"View all", [](TMainForm& m) { m.ViewAllButton->click(); }},
        {"Log", [](TMainForm& m) { m.LogButton->click(); }},
        {"Open Next", [](TMainForm& m) { m.LoadNextButton->click(); }},
        {"Log+Open", [](TMainForm& m) { m.LoadAndLogButton->click(); }},
        {"Save As (handler)", [](TMainForm& m) { m.FileMenuSaveClick(); }},
        {"Copy (handler)", [](TMainForm& m) { m.EditMenuCopyClick(); }},
    };
}

void ExpectNothingHappens(TMainForm& main, ScriptedDialogs& script, const std::string& logFile) {
    main.LogSaveDialog.FileName = logFile;
    const QString panels[3] = {main.StatusBar->PanelText(0), main.StatusBar->PanelText(1),
                               main.StatusBar->PanelText(2)};
    QGuiApplication::clipboard()->setText("untouched");
    for (const Command& command : CurveCommands()) {
        SCOPED_TRACE(command.Name);
        script.Clear();
        main.Session().Result().FsForce = 7.0f;
        main.Session().Result().ResultMethod = MethodGradient;
        main.Session().View().ToolMode = ToolNone;
        main.Session().View().ZoomArmed = false;
        command.Run(main);
        EXPECT_TRUE(script.Shown.empty());
        EXPECT_EQ(main.StatusBar->PanelText(0), panels[0]);
        EXPECT_EQ(main.StatusBar->PanelText(1), panels[1]);
        EXPECT_EQ(main.StatusBar->PanelText(2), panels[2]);
        EXPECT_EQ(main.Result().FsForce, 7.0f);
        EXPECT_EQ(main.Result().ResultMethod, MethodGradient);
        EXPECT_EQ(main.View().ToolMode, ToolNone);
        EXPECT_FALSE(main.View().ZoomArmed);
        EXPECT_FALSE(main.Curve().Loaded);
        EXPECT_FALSE(Exists(logFile));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched");
    }
}

TEST_F(MainWindowTest, CurveCommandsDoNothingBeforeTheFirstRead) {
    ExpectNothingHappens(Main(), Script(), dir_.File("log.txt"));
    EXPECT_FALSE(Plot().isVisible());
}

TEST_F(MainWindowTest, CurveCommandsDoNothingAfterAFailedRead) {
    LoadGoodCurve("fs1.txt");
    WriteFile("fs2.txt", GoodTextCurve());
    OpenThroughMenu(WriteFile("bad.txt", "h\nh\nh\nh\nh\n1,2,3 \n"));
    ASSERT_EQ(FileMessages(), std::vector<QString>{"Cannot read file"});
    EXPECT_FALSE(Main().FileMenuSave->isEnabled());
    EXPECT_FALSE(Main().EditMenuCopy->isEnabled());
    ExpectNothingHappens(Main(), Script(), dir_.File("log.txt"));
    EXPECT_FALSE(Plot().isVisible());
}

TEST_F(MainWindowTest, CurveCommandsDoNothingAfterThePlotWindowIsClosed) {
    LoadGoodCurve("fs1.txt");
    WriteFile("fs2.txt", GoodTextCurve());
    Plot().close();
    ASSERT_FALSE(Main().Curve().Loaded);
    ExpectNothingHappens(Main(), Script(), dir_.File("log.txt"));
    EXPECT_FALSE(Plot().isVisible());
    // The next read shows the plot window again.
    OpenThroughMenu(dir_.File("fs2.txt"));
    EXPECT_TRUE(Main().Curve().Loaded);
    EXPECT_TRUE(Plot().isVisible());
    EXPECT_TRUE(Main().FileMenuSave->isEnabled());
}

TEST_F(MainWindowTest, ClosingThePlotWindowPutsTheCaptionsBackAndDisablesExport) {
    LoadGoodCurve();
    ASSERT_TRUE(Main().FileMenuSave->isEnabled());
    Plot().close();
    EXPECT_EQ(Panel(0), "Force:");
    EXPECT_EQ(Panel(1), "Displacement:");
    EXPECT_FALSE(Main().FileMenuSave->isEnabled());
    EXPECT_FALSE(Main().EditMenuCopy->isEnabled());
}

TEST_F(MainWindowTest, ExitClosesTheMainWindowAndTheOthersWithIt) {
    LoadGoodCurve();
    Main().show();
    ASSERT_TRUE(Plot().isVisible());
    QSignalSpy closed(&Main(), &TMainForm::Closed);
    Main().FileExit->trigger();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(Main().isVisible());
    EXPECT_FALSE(Plot().isVisible());
}

TEST_F(MainWindowTest, RefitKeepsTheArmedToolAndResetsItsPicks) {
    struct Case {
        const char* Button;
        std::function<void(TMainForm&)> Press;
        MethodValue Method;
    };
    const Case cases[] = {
        {"Simplex fit", [](TMainForm& m) { m.SimplexButton->click(); }, MethodSimplex},
        {"Gradient fit", [](TMainForm& m) { m.GradButton->click(); }, MethodGradient},
    };
    LoadGoodCurve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Button);
        Main().Session().View().ToolMode = ToolSensitivity;
        Main().Session().View().ZoomArmed = true;
        Main().Session().View().ViewLeft = 100.0f;
        Main().SetToolPanel("Sensitivity");
        Main().Session().View().SensitivityPickCount = 1;
        Main().Session().View().FsPickCount = 2;
        Main().Session().Result().ResultMethod = MethodManual;
        Main().StatusBar->SetPanelText(0, "stale");
        c.Press(Main());
        EXPECT_EQ(Main().Result().ResultMethod, c.Method);
        EXPECT_EQ(Panel(0),
                  "Force:" + QString::fromStdString(FormatFixed(Main().Result().FsForce, 3)) +
                      " nN");
        EXPECT_EQ(Main().View().SensitivityPickCount, 0);
        EXPECT_EQ(Main().View().FsPickCount, 0);
        EXPECT_EQ(Main().View().ToolMode, ToolSensitivity);
        EXPECT_TRUE(Main().View().ZoomArmed);
        EXPECT_EQ(Main().View().ViewLeft, 100.0f);
        EXPECT_EQ(Panel(2), "Sensitivity");
        EXPECT_TRUE(FileMessages().empty());
    }
}

TEST_F(MainWindowTest, AboutBoxIsShownModallyAndBuiltAsDescribed) {
    Main().HelpAbout->trigger();
    ASSERT_EQ(Script().Shown.size(), 1u);
    EXPECT_EQ(Script().Shown[0].What, ShownDialog::Modal);
    EXPECT_EQ(Script().Shown[0].Title, " About Quorvex");
    EXPECT_EQ(About().size(), QSize(264, 152));
    EXPECT_EQ(About().minimumSize(), About().maximumSize());
    EXPECT_EQ(About().pos(), QPoint(99, 152));
    EXPECT_EQ(About().Bevel1->geometry(), QRect(8, 8, 249, 97));
    EXPECT_EQ(About().ProductName->text(), "Quorvex");
    EXPECT_EQ(About().ProductName->pos(), QPoint(32, 16));
    EXPECT_EQ(About().ProductName->font().pixelSize(), 19);
    EXPECT_EQ(About().Version->text(), "Version 1.2");
    EXPECT_EQ(About().Version->pos(), QPoint(32, 40));
    EXPECT_EQ(About().OKButton->geometry(), QRect(96, 120, 75, 25));
    EXPECT_EQ(About().OKButton->text(), "OK");
    EXPECT_FALSE(About().OKButton->icon().isNull());
}

} // namespace
} // namespace quorvex::ui::testing

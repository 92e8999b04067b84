// File > Open... and the whole read flow: outcomes, messages and the state they leave.
#include "WindowFixture.h"

#include <QAction>
#include <QFile>

namespace quorvex::ui::testing {
namespace {

using ReadFlowTest = WindowTest;

enum class Before { Nothing, GoodCurve };
enum class Answer { File, Missing, Cancel };

struct ReadCase {
    const char* Name;
    Before Start;
    Answer Reply;
    std::string Bytes; // the file chosen, when it exists
    std::vector<QString> Messages;
    bool LoadedAfter;
    bool PlotShownAfter;
    bool ExportEnabledAfter;
    bool NameIsNewAfter; // the open dialog holds the name chosen (else the one before)
};

const std::string BadText = "h\nh\nh\nh\nh\n1,2,3\n4,5,6"; // last line without line break

std::vector<ReadCase> ReadCases() {
    return {
        {"good text", Before::Nothing, Answer::File, GoodTextCurve(), {}, true, true, true, true},
        {"good binary",
         Before::Nothing,
         Answer::File,
         GoodBinaryCurve(),
         {},
         true,
         true,
         true,
         true},
        {"good over good",
         Before::GoodCurve,
         Answer::File,
         GoodBinaryCurve(50),
         {},
         true,
         true,
         true,
         true},
        {"missing",
         Before::Nothing,
         Answer::Missing,
         "",
         {"File open error"},
         false,
         false,
         false,
         false},
        {"missing over good",
         Before::GoodCurve,
         Answer::Missing,
         "",
         {"File open error"},
         true,
         true,
         true,
         false},
        {"unreadable",
         Before::Nothing,
         Answer::File,
         BadText,
         {"Cannot read file"},
         false,
         false,
         false,
         true},
        {"unreadable over good",
         Before::GoodCurve,
         Answer::File,
         BadText,
         {"Cannot read file"},
         false,
         false,
         false,
         true},
        {"binary count 257",
         Before::GoodCurve,
         Answer::File,
         GoodBinaryCurve(257),
         {"Cannot read file"},
         false,
         false,
         false,
         true},
        {"cancelled", Before::Nothing, Answer::Cancel, "", {}, false, false, false, false},
        {"cancelled over good", Before::GoodCurve, Answer::Cancel, "", {}, true, true, true, false},
    };
}

TEST_F(ReadFlowTest, OutcomesLeaveTheirStateAndMessages) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.Name);
        QuorvexWindows fresh(std::make_unique<ScriptedDialogs>());
        TMainForm& main = *fresh.MainForm;
        auto& script = static_cast<ScriptedDialogs&>(main.DialogService());
        std::string before;
        if (c.Start == Before::GoodCurve) {
            before = WriteFile(std::string("before-") + c.Name + ".txt", GoodTextCurve());
            script.AnswerFile(before);
            main.FileOpen->trigger();
            ASSERT_TRUE(main.Curve().Loaded);
        }
        script.Clear();
        const std::string chosen = c.Reply == Answer::Missing
                                       ? dir_.File("no such file.txt")
                                       : WriteFile(std::string("chosen-") + c.Name, c.Bytes);
        if (c.Reply == Answer::Cancel)
            script.CancelFile();
        else
            script.AnswerFile(chosen);
        main.FileOpen->trigger();

        ASSERT_FALSE(script.Shown.empty());
        const ShownDialog& open = script.Shown.front();
        EXPECT_EQ(open.What, ShownDialog::Open);
        // Every format of the table, all of them together first and "All Files" last.
        EXPECT_EQ(open.Filter.rfind("All curve files (*.IV *.txt *.tab ", 0), 0u) << open.Filter;
        EXPECT_NE(open.Filter.find(")|*.IV;*.txt;*.tab;"), std::string::npos) << open.Filter;
        EXPECT_NE(open.Filter.find("|IV Files (*.IV)|*.IV|Text Files (*.txt)|*.txt|"),
                  std::string::npos)
            << open.Filter;
        EXPECT_TRUE(open.Filter.ends_with("|All Files (*.*)|*.*")) << open.Filter;
        EXPECT_EQ(open.FilterIndex, 1);
        EXPECT_EQ(open.FileName, before);
        std::vector<QString> messages;
        for (const ShownDialog& s : script.Shown) {
            if (s.What != ShownDialog::Message || s.Text == "Incorrect fit.") continue;
            EXPECT_EQ(s.Title, "Quorvex Message");
            messages.push_back(s.Text);
        }
        EXPECT_EQ(messages, c.Messages);
        EXPECT_EQ(main.Curve().Loaded, c.LoadedAfter);
        EXPECT_EQ(fresh.DataForm->isVisible(), c.PlotShownAfter);
        EXPECT_EQ(main.FileMenuSave->isEnabled(), c.ExportEnabledAfter);
        EXPECT_EQ(main.EditMenuCopy->isEnabled(), c.ExportEnabledAfter);
        EXPECT_EQ(main.OpenDialog.FileName, c.NameIsNewAfter ? chosen : before);
        if (c.LoadedAfter) {
            EXPECT_EQ(fresh.DataForm->windowTitle(),
                      QFile::decodeName((c.NameIsNewAfter ? chosen : before).c_str()));
        }
        fresh.DataForm->hide();
    }
}

TEST_F(ReadFlowTest, AGoodReadRangesFitsAndResetsTheTools) {
    LoadGoodCurve();
    // Leave the windows as a user would after working on the curve.
    Main().Session().View().FsPickCount = 2;
    Main().Session().View().SensitivityPickCount = 1;
    Main().Session().View().ToolMode = ToolSensitivity;
    Main().Session().View().ZoomArmed = true;
    Main().SetToolPanel("Sensitivity");
    Plot().HorizScrollBar->setEnabled(true);
    Plot().VertScrollBar->setEnabled(true);
    Main().Session().Result().ResultMethod = MethodManual;

    OpenThroughMenu(WriteFile("binary.IV", GoodBinaryCurve(100)));
    const ForceCurve& curve = Main().Curve();
    ASSERT_TRUE(curve.Loaded);
    EXPECT_EQ(curve.PointCount, 100);
    const PlotView& view = Main().View();
    EXPECT_EQ(view.ViewLeft, 0.0f);
    EXPECT_EQ(view.ViewRight, 990.0f);
    EXPECT_EQ(view.ViewTop, 200.0f);
    EXPECT_EQ(view.ViewBottom, -190.0f);
    EXPECT_EQ(curve.MinIndex, 39);
    EXPECT_EQ(view.ToolMode, ToolNone);
    EXPECT_TRUE(view.ZoomArmed) << "a read leaves the zoom as it was";
    EXPECT_EQ(Main().View().FsPickCount, 0);
    EXPECT_EQ(Main().View().SensitivityPickCount, 0);
    EXPECT_EQ(Panel(2), "");
    EXPECT_TRUE(Panel(0).startsWith("Force:") && Panel(0).endsWith(" nN"));
    EXPECT_TRUE(Panel(1).startsWith("Displacement:"));
    EXPECT_FALSE(Plot().HorizScrollBar->isEnabled());
    EXPECT_FALSE(Plot().VertScrollBar->isEnabled());
    EXPECT_EQ(Main().Result().ResultMethod, MethodGradient) << "Gradient is the default method";
}

TEST_F(ReadFlowTest, TheDefaultMethodDecidesTheFitAfterARead) {
    Options().SetMethodIndex(1);
    LoadGoodCurve();
    EXPECT_EQ(Main().Result().ResultMethod, MethodSimplex);
    Options().SetMethodIndex(0);
    LoadGoodCurve("curve2.txt");
    EXPECT_EQ(Main().Result().ResultMethod, MethodGradient);
}

TEST_F(ReadFlowTest, AFitWarningComesBeforeThePlotWindowIsShown) {
    // A flat curve has no step for the simplex to find.
    bool plotShownAtWarning = true;
    bool warned = false;
    Script().Observer = [&](const ShownDialog& shown) {
        if (shown.Text != "Incorrect fit.") return;
        warned = true;
        EXPECT_EQ(shown.Title, "Quorvex warning");
        plotShownAtWarning = Plot().isVisible();
    };
    Options().SetMethodIndex(1);
    OpenThroughMenu(WriteFile("flat.txt", "h\nh\nh\nh\nh\n1,5,5\n2,5,5\n3,5,5\n"));
    ASSERT_TRUE(Main().Curve().Loaded);
    ASSERT_TRUE(warned) << "the simplex cannot fit a flat curve";
    EXPECT_FALSE(plotShownAtWarning);
    EXPECT_TRUE(Plot().isVisible());
}

TEST_F(ReadFlowTest, MessagesComeBeforeTheStateChanges) {
    LoadGoodCurve();
    bool plotShownAtMessage = false;
    Script().Observer = [&](const ShownDialog& shown) {
        if (shown.Text == "Cannot read file") plotShownAtMessage = Plot().isVisible();
    };
    OpenThroughMenu(WriteFile("bad.txt", "h\nh\nh\n"));
    EXPECT_TRUE(plotShownAtMessage);
    EXPECT_FALSE(Plot().isVisible());
}

} // namespace
} // namespace quorvex::ui::testing

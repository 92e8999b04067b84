// Options > Parameters: the dialog as built, the reading of the spring constant, the force
// rescale and the refit.
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorvex::ui::testing {
namespace {

using ParametersTest = WindowTest;

// Confirms the dialog with this text in the spring-constant edit.
void Confirm(ScriptedDialogs& script, TMainForm& main, const QString& text) {
    script.OnModal([text](QDialog& form) {
        static_cast<TOptionsForm&>(form).SpringEdit->setText(text);
        static_cast<TOptionsForm&>(form).OkButton->click();
    });
    main.OptionsParameters->trigger();
}

TEST_F(ParametersTest, DialogIsBuiltAsDescribed) {
    EXPECT_EQ(Options().windowTitle(), "Parameters");
    EXPECT_EQ(Options().size(), QSize(222, 274));
    EXPECT_EQ(Options().minimumSize(), Options().maximumSize());
    EXPECT_EQ(Options().pos(), QPoint(125, 121));
    EXPECT_EQ(Options().Label1->text(), "Spring Constant:");
    EXPECT_EQ(Options().Label1->pos(), QPoint(8, 32));
    EXPECT_EQ(Options().SpringEdit->pos(), QPoint(88, 24));
    EXPECT_EQ(Options().SpringEdit->width(), 57);
    EXPECT_EQ(Options().SpringEdit->text(), "0.060");
    EXPECT_EQ(Options().Label2->text(), "N/m");
    EXPECT_EQ(Options().Label2->pos(), QPoint(152, 32));
    EXPECT_EQ(Options().MethodRadioGroup->geometry(), QRect(16, 56, 177, 119));
    EXPECT_EQ(Options().MethodRadioGroup->title(), "Default Method");
    EXPECT_EQ(Options().GradientItem->text(), "Gradient");
    EXPECT_EQ(Options().SimplexItem->text(), "Simplex");
    // The third item, one radio pitch (30 px) below the second, in the group grown by that pitch.
    ASSERT_NE(Options().GlobalItem, nullptr);
    EXPECT_EQ(Options().GlobalItem->text(), "Global");
    EXPECT_EQ(Options().GradientItem->geometry(), QRect(8, 22, 161, 17));
    EXPECT_EQ(Options().SimplexItem->geometry(), QRect(8, 52, 161, 17));
    EXPECT_EQ(Options().GlobalItem->geometry(), QRect(8, 82, 161, 17));
    EXPECT_EQ(Options().MethodItems.size(), 3u);
    EXPECT_EQ(Options().MethodIndex(), 0);
    EXPECT_EQ(Options().DoubleFsCheckBox->geometry(), QRect(16, 190, 97, 17));
    EXPECT_EQ(Options().DoubleFsCheckBox->text(), "Show Double FS");
    EXPECT_TRUE(Options().DoubleFsCheckBox->isChecked());
    EXPECT_EQ(Options().OkButton->geometry(), QRect(72, 222, 75, 25));
    EXPECT_EQ(Options().OkButton->text(), "Ok");
    EXPECT_EQ(Options().SpringConstant, 0.06f);
    EXPECT_EQ(Main().SpringConstant(), 0.06f);
}

TEST_F(ParametersTest, SpringConstantTextIsReadAndWrittenBack) {
    struct Case {
        const char* Text;
        float Expected;
        const char* Shown;
    };
    const Case cases[] = {
        {"0.1", 0.1f, "0.100"},      {"0.08N/m", 0.08f, "0.080"},  {"  0.07", 0.07f, "0.070"},
        {"0", 0.06f, "0.060"},       {"", 0.06f, "0.060"},         {"abc", 0.06f, "0.060"},
        {"-0.06", -0.06f, "-0.060"}, {"0.0627", 0.0627f, "0.063"}, {"0.0004", 0.0004f, "0.000"},
        {"inf", 0.06f, "0.060"},     {"nan", 0.06f, "0.060"},      {"1e999", 0.06f, "0.060"},
        {"1e300", 0.06f, "0.060"}, // beyond single precision
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        Options().SpringConstant = 0.06f;
        Confirm(Script(), Main(), c.Text);
        EXPECT_EQ(Options().SpringConstant, c.Expected);
        EXPECT_EQ(Options().SpringEdit->text(), c.Shown);
    }
}

TEST_F(ParametersTest, ConfirmingWithTheTextUnchangedKeepsTheStoredValue) {
    // Values the three decimals cannot show: reopening and confirming keeps them, and the force
    // is not rescaled.
    for (const char* text : {"0.0125", "0.0627", "0.0004"}) {
        SCOPED_TRACE(text);
        Confirm(Script(), Main(), text);
        const float stored = Options().SpringConstant;
        // Parsed in the C locale's way whatever the test's locale (the decimal-comma run).
        float expected = 0;
        std::from_chars(text, text + std::strlen(text), expected);
        ASSERT_EQ(stored, expected);
        const QString shown = Options().SpringEdit->text();
        Main().Session().Result().FsForce = 3.0f;
        Script().OnModal([](QDialog& form) { static_cast<TOptionsForm&>(form).OkButton->click(); });
        Main().OptionsParameters->trigger();
        Main().OptionsParameters->trigger(); // the close box, no script: the same
        EXPECT_EQ(Options().SpringConstant, stored);
        EXPECT_EQ(Options().SpringEdit->text(), shown);
        EXPECT_EQ(Main().Result().FsForce, 3.0f);
    }
}

TEST_F(ParametersTest, TypingTheShownTextAfterAnEditIsReadAsTyped) {
    Confirm(Script(), Main(), "0.0125");
    ASSERT_EQ(Options().SpringEdit->text(), "0.013");
    // Another text, then back: what the user typed is read.
    Script().OnModal([](QDialog& form) {
        auto& options = static_cast<TOptionsForm&>(form);
        options.SpringEdit->setText("0.02");
        options.OkButton->click();
    });
    Main().OptionsParameters->trigger();
    Confirm(Script(), Main(), "0.013");
    EXPECT_EQ(Options().SpringConstant, 0.013f);
    // A text other than the one shown, even of the same value, is read too.
    Confirm(Script(), Main(), "0.0130");
    EXPECT_EQ(Options().SpringConstant, 0.013f);
}

TEST_F(ParametersTest, AnUnchangedTextStillRefitsALoadedCurve) {
    LoadGoodCurve();
    Confirm(Script(), Main(), "0.0125");
    const FitResult first = Main().Result();
    Main().Session().Result().ResultMethod = MethodManual;
    Main().Session().Result().FsForce = 99.0f;
    Script().OnModal([](QDialog& form) { static_cast<TOptionsForm&>(form).OkButton->click(); });
    Main().OptionsParameters->trigger();
    EXPECT_EQ(Options().SpringConstant, 0.0125f);
    EXPECT_EQ(Main().Result().ResultMethod, MethodGradient);
    EXPECT_EQ(Main().Result().FsForce, first.FsForce) << "refit with the stored spring constant";
}

TEST_F(ParametersTest, ForceIsCarriedOverToTheNewSpringConstant) {
    Main().Session().Result().FsForce = 3.0f;
    Confirm(Script(), Main(), "0.12");
    EXPECT_EQ(Main().Result().FsForce, 3.0f / 0.06f * 0.12f);
    Confirm(Script(), Main(), "letters");
    EXPECT_EQ(Main().Result().FsForce, 3.0f / 0.06f * 0.12f) << "an invalid entry changes nothing";
    Confirm(Script(), Main(), "-0.12");
    EXPECT_FLOAT_EQ(Main().Result().FsForce, -6.0f);
}

TEST_F(ParametersTest, CloseBoxAppliesTheSettingsToo) {
    Script().OnModal([](QDialog& form) {
        auto& options = static_cast<TOptionsForm&>(form);
        options.SpringEdit->setText("0.2");
        options.SetMethodIndex(1);
        options.DoubleFsCheckBox->setChecked(false);
        options.reject(); // what the close box does
    });
    Main().OptionsParameters->trigger();
    EXPECT_EQ(Options().SpringConstant, 0.2f);
    EXPECT_EQ(Options().SpringEdit->text(), "0.200");
    EXPECT_EQ(Options().MethodIndex(), 1);
    EXPECT_FALSE(Main().ShowDoubleFs());
}

TEST_F(ParametersTest, NoCurveMeansNoRefit) {
    Main().Session().Result().ResultMethod = MethodManual;
    Confirm(Script(), Main(), "0.1");
    EXPECT_EQ(Main().Result().ResultMethod, MethodManual);
    EXPECT_EQ(Panel(0), "Force:");
    EXPECT_EQ(Script().Shown.size(), 1u) << "only the dialog itself";
}

TEST_F(ParametersTest, ALoadedCurveIsRefitByTheDefaultMethodKeepingTheTools) {
    LoadGoodCurve();
    Main().Session().View().FsPickCount = 1;
    Main().Session().View().ToolMode = ToolMeasureFs;
    Main().SetToolPanel("Measure FS");
    Main().Session().Result().ResultMethod = MethodManual;
    Main().StatusBar->SetPanelText(0, "stale");
    Script().OnModal([](QDialog& form) { static_cast<TOptionsForm&>(form).SetMethodIndex(1); });
    Main().OptionsParameters->trigger(); // nothing edited: still a refit
    EXPECT_EQ(Main().Result().ResultMethod, MethodSimplex);
    EXPECT_TRUE(Panel(0).startsWith("Force:") && Panel(0).endsWith(" nN"));
    EXPECT_EQ(Main().View().FsPickCount, 1);
    EXPECT_EQ(Main().View().ToolMode, ToolMeasureFs);
    EXPECT_EQ(Panel(2), "Measure FS");
}

TEST_F(ParametersTest, ChoosingGlobalFitsByTheGlobalMethod) {
    LoadGoodCurve();
    Script().OnModal([](QDialog& form) {
        auto& options = static_cast<TOptionsForm&>(form);
        options.GlobalItem->click();
        options.OkButton->click();
    });
    Main().OptionsParameters->trigger();
    EXPECT_EQ(Options().MethodIndex(), 2);
    EXPECT_EQ(Options().Method(), MethodGlobal);
    const FitResult& r = Main().Result();
    EXPECT_EQ(r.ResultMethod, MethodGlobal);
    EXPECT_FALSE(r.FitFailed);
    EXPECT_NE(r.Status, ResultStatus::Refused);
    EXPECT_GT(r.FsForce, 0.0f);
    EXPECT_TRUE(Panel(0).startsWith("Force:") && Panel(0).endsWith(" nN"));
    for (const ShownDialog& shown : Script().Shown) EXPECT_NE(shown.Text, "Incorrect fit.");
    // The next curve opened is fitted by it too.
    LoadGoodCurve("curve2.txt");
    EXPECT_EQ(Main().Result().ResultMethod, MethodGlobal);
}

TEST_F(ParametersTest, ARefusedGlobalFitShowsIncorrectFit) {
    Options().SetMethodIndex(2);
    int warnings = 0;
    Script().Observer = [&](const ShownDialog& shown) {
        if (shown.Text != "Incorrect fit.") return;
        ++warnings;
        EXPECT_EQ(shown.Title, "Quorvex warning");
    };
    OpenThroughMenu(WriteFile("short.txt", "h\nh\nh\nh\nh\n1,5,5\n2,4,4\n3,6,6\n"));
    ASSERT_TRUE(Main().Curve().Loaded);
    EXPECT_EQ(warnings, 1);
    const FitResult& r = Main().Result();
    EXPECT_EQ(r.ResultMethod, MethodGlobal);
    EXPECT_TRUE(r.FitFailed);
    EXPECT_EQ(r.Status, ResultStatus::Refused);
    EXPECT_FALSE(r.Reason.empty()) << "the reason is kept in the record";
    EXPECT_EQ(Panel(0), "Force:0.000 nN");
}

} // namespace
} // namespace quorvex::ui::testing

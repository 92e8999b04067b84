// A calibrated curve in the windows: its default method until one is picked in the Parameters,
// the calibration it is analysed with in the Analysis window's Curve tab, Options > Calibration...
// replacing the file's values, and the Sensitivity tool on it.
#include "WindowFixture.h"

#include "ui/AnalysisForm.h"
#include "ui/CalibrationForm.h"
#include "ui/OptionsForm.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <filesystem>

namespace quorvex::ui::testing {
namespace {

const std::string Samples = QUORVEX_SAMPLES_DIR;
const std::string Jpk = Samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
const std::string Hdf5 = Samples + "/fmt-hdf5-fd_version_0.13.3.h5";

class CalibrationTest : public WindowTest {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(Jpk) || !std::filesystem::exists(Hdf5))
            GTEST_SKIP() << "no samples in " << Samples;
    }
    // Options > Calibration... confirmed with these texts.
    void Calibrate(const QString& spring, const QString& sensitivity) {
        Script().OnModal([spring, sensitivity](QDialog& form) {
            auto& c = static_cast<TCalibrationForm&>(form);
            c.SpringEdit->setText(spring);
            c.SensitivityEdit->setText(sensitivity);
            c.OkButton->click();
        });
        Main().OptionsCalibration->trigger();
    }
    QString CurveTab() {
        Main().OptionsAnalysis->trigger();
        QApplication::processEvents();
        return Main().Analysis->CurveResults->text();
    }
};

TEST_F(CalibrationTest, ACalibratedCurveGetsItsDefaultUntilAMethodIsPicked) {
    OpenThroughMenu(Jpk);
    EXPECT_EQ(Main().Result().ResultMethod, MethodWell);
    EXPECT_EQ(Main().Result().Status, ResultStatus::Ok);
    // The spring constant in full beside the result, never in the Parameters' three decimals.
    const QString tab = CurveTab();
    EXPECT_TRUE(tab.contains("method: well")) << tab.toStdString();
    EXPECT_TRUE(tab.contains("spring constant: 0.043493666407368466 N/m (file)"))
        << tab.toStdString();
    EXPECT_EQ(Options().SpringEdit->text(), "0.060");
    // A legacy curve keeps the Parameters' method.
    LoadGoodCurve();
    EXPECT_EQ(Main().Result().ResultMethod, MethodGradient);
    // Once a method is picked, every curve gets it.
    Script().OnModal([](QDialog& form) {
        static_cast<TOptionsForm&>(form).SimplexItem->click();
        static_cast<TOptionsForm&>(form).OkButton->click();
    });
    Main().OptionsParameters->trigger();
    OpenThroughMenu(Jpk);
    EXPECT_EQ(Main().Result().ResultMethod, MethodSimplex);
}

TEST_F(CalibrationTest, TheCalibrationDialogReplacesTheFilesValues) {
    OpenThroughMenu(Jpk);
    const float own = Main().Result().FsForce; // from the file's own conversion to newtons
    const double k = *Main().Curve().Origin.Meta.SpringConstant;
    Script().Clear();
    // Its own spring constant again, through the raw signal: the same force to rounding.
    Calibrate(QString::number(k, 'g', 17), "");
    const float force = Main().Result().FsForce;
    EXPECT_NEAR(force, own, 1e-5 * own);
    Calibrate(QString::number(2 * k, 'g', 17), "");
    EXPECT_TRUE(Script().Messages().empty());
    EXPECT_EQ(Main().Curve().Origin.Calibration.SpringSource, "calibration table");
    EXPECT_EQ(Main().Result().FsForce, 2 * force);
    EXPECT_EQ(Main().SpringConstant(), static_cast<float>(2 * k));
    EXPECT_TRUE(CurveTab().contains("(calibration table)"));
    // The dialog shows the values in effect; a bad number is told and changes nothing.
    Calibrate("twice", "");
    ASSERT_EQ(Script().Messages().size(), 1u);
    EXPECT_EQ(Script().Messages()[0], "The spring constant \"twice\" is not a decimal number.");
    EXPECT_EQ(Main().Result().FsForce, 2 * force);
    // A spring constant that cannot be is refused as --spring refuses it.
    Script().Clear();
    Calibrate("-0.06", "");
    ASSERT_EQ(Script().Messages().size(), 1u);
    EXPECT_EQ(Script().Messages()[0], "The spring constant \"-0.06\" is not a positive number.");
    EXPECT_EQ(Main().Result().FsForce, 2 * force);
    EXPECT_EQ(Main().CalibrationForm->SpringEdit->text().toDouble(), 2 * k);
    // Emptied, the file's own values are back.
    Calibrate("", "");
    EXPECT_EQ(Main().Result().FsForce, own);
    EXPECT_EQ(Main().Curve().Origin.Calibration.SpringSource, "file");

    // A sensitivity cannot apply to a file of forces: said, and its forces stay.
    OpenThroughMenu(Hdf5);
    const float cells = Main().Result().FsForce;
    Script().Clear();
    Calibrate("", "1e-7");
    ASSERT_EQ(Script().Messages().size(), 1u);
    EXPECT_TRUE(Script().Messages()[0].contains("sensitivity cannot apply"));
    EXPECT_EQ(Main().Result().FsForce, cells);
}

// The Sensitivity tool on a calibrated curve: a signal in volts is calibrated again from the
// picked contact slope (one nm of deflection per nm of height); a file of forces cannot be.
TEST_F(CalibrationTest, TheSensitivityToolRecalibratesASignalInVolts) {
    OpenThroughMenu(Jpk);
    Main().ManualSensitivityButton->click();
    ClickRetreatPoint(2);
    ClickRetreatPoint(40);
    EXPECT_EQ(Main().Curve().Origin.Calibration.SensitivitySource, "calibration table");
    ASSERT_TRUE(Main().CalibrationForm->Sensitivity);
    EXPECT_NE(*Main().CalibrationForm->Sensitivity, 7.000143623002982e-08);
    EXPECT_EQ(Main().Curve().Origin.Meta.Sensitivity, Main().CalibrationForm->Sensitivity);

    OpenThroughMenu(Hdf5);
    const float force = Main().Result().FsForce;
    Script().Clear();
    Main().ManualSensitivityButton->click();
    ClickRetreatPoint(2);
    ClickRetreatPoint(60);
    ASSERT_EQ(Script().Messages().size(), 1u);
    EXPECT_TRUE(Script().Messages()[0].contains("cannot re-calibrate"));
    EXPECT_EQ(Main().Result().FsForce, force);
}

} // namespace
} // namespace quorvex::ui::testing

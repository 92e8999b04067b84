// The main window's side of the Analysis window: the Options menu item, and the snapshots of the
// loaded curve and of each logged result that keep the window in step with this one.
#include "ui/MainForm.h"

#include "curve/Measurements.h"
#include "fits/Methods.h"
#include "output/CsvExport.h"
#include "output/CurveFigure.h"
#include "output/ResultsRows.h"
#include "ui/AnalysisForm.h"
#include "ui/CalibrationForm.h"
#include "ui/DataForm.h"
#include "ui/IndentationForm.h"
#include "ui/OptionsForm.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

namespace quorvex::ui {

void TMainForm::BuildAnalysis() {
    OptionsAnalysis = OptionsMenu->addAction("&Analysis...");
    OptionsAnalysis->setObjectName("OptionsAnalysis");
    connect(OptionsAnalysis, &QAction::triggered, this, &TMainForm::OptionsAnalysisClick);
    OptionsCalibration = OptionsMenu->addAction("&Calibration...");
    OptionsCalibration->setObjectName("OptionsCalibration");
    connect(OptionsCalibration, &QAction::triggered, this, &TMainForm::OptionsCalibrationClick);
    CalibrationForm = new TCalibrationForm(this);
    OptionsIndentation = OptionsMenu->addAction("&Indentation...");
    OptionsIndentation->setObjectName("OptionsIndentation");
    connect(OptionsIndentation, &QAction::triggered, this, &TMainForm::OptionsIndentationClick);
    IndentationDialog = new IndentationForm(this);
    // A window of its own that ends with this one; it does not take this window's font.
    Analysis = new AnalysisForm(this);
    // The window lists and edits the session's logged rows and map curves.
    Analysis->UseList(session_.List());
    Analysis->SetOpenCurveCallback([this](const std::string& path, std::size_t curveIndex) {
        OpenCurveOfFile(path, curveIndex);
    });
    // Its file dialogs and messages go through this window's dialogs, which keep the folders.
    Analysis->ChooseExportFile = [this](const QString& suggested) {
        return ChooseExportName(suggested);
    };
    Analysis->ChooseSeriesFile = [this] {
        return RunFileDialog(FileDialogKind::LoadResults, SeriesDialog, false, Analysis)
                   ? SeriesDialog.FileName
                   : std::string();
    };
    Analysis->OpenDroppedFile = [this](const std::string& path) { OpenChosenFile(path); };
    Analysis->ShowMessage = [this](const QString& text) {
        dialogs_->ShowMessage(text, "Analysis", Analysis);
    };
}

QString TMainForm::ChooseExportName(const QString& suggested) {
    // The picture's name with the extension of the kind chosen last, in the folder the export
    // last wrote to; a name typed without one takes the kind's.
    static const char* const extensions[] = {".png", ".svg", ".pdf"};
    const auto extension = [this] {
        return extensions[std::clamp(ExportDialog.FilterIndex, 1, 3) - 1];
    };
    const std::string name = QFile::encodeName(suggested).toStdString();
    ExportDialog.FileName =
        session_.Folders.Offer(FileDialogKind::Export, ApplyExtensionRule(name, extension()));
    if (!RunFileDialog(FileDialogKind::Export, ExportDialog, true, Analysis)) return QString();
    std::string chosen = ExportDialog.FileName;
    if (std::filesystem::path(chosen).extension().empty()) chosen += extension();
    return QFile::decodeName(chosen.c_str());
}

void TMainForm::OpenCurveOfFile(const std::string& file, std::size_t index) {
    if (reading_) return;
    const std::string path = file; // the caller's may be the name of the curve replaced
    const SessionRead read = AwaitRead(session_.BeginOpenCurve(path, index));
    const std::string curveName = CurveName(path, index, true);
    const QString name = QFile::decodeName(curveName.c_str());
    const QString reason = QString::fromStdString(read.Reason);
    switch (read.What) {
    case SessionRead::Kind::OpenError:
        Message("File open error");
        return;
    case SessionRead::Kind::Refused:
        // A file refused as a whole, or the one curve of it.
        Message(read.FileRefused ? QString("Cannot read file (%1)").arg(reason)
                                 : name + ": cannot read the curve (" + reason + ")");
        return;
    case SessionRead::Kind::End:
        Message(name + ": the file has no such curve");
        return;
    case SessionRead::Kind::Curve:
        break;
    }
    OpenDialog.FileName = path;
    ShowCurve(read);
}

void TMainForm::OptionsCalibrationClick() {
    if (reading_) return;
    CalibrationForm->ShowValues();
    dialogs_->RunModal(*CalibrationForm);
    if (CalibrationForm->result() != QDialog::Accepted) return;
    std::string problem;
    if (!CalibrationForm->Apply(problem)) {
        CalibrationForm->ShowValues(); // the values in effect again, as the Parameters do
        Message(QString::fromStdString(problem));
        return;
    }
    session_.Given.ReplaceSpring = CalibrationForm->SpringConstant;
    session_.Given.ReplaceSensitivity = CalibrationForm->Sensitivity;
    // The curve shown is formed again from its file with the new calibration.
    if (session_.Curve().Loaded && !session_.Curve().Origin.File.empty()) {
        OpenCurveOfFile(session_.Curve().Origin.File, session_.Curve().Origin.Index);
        if (!session_.Curve().Origin.Calibration.Ignored.empty())
            Message(QString::fromStdString(session_.Curve().Origin.Calibration.Ignored));
    }
}

void TMainForm::SensitivityMeasured() {
    const ToolCalibration calibration = session_.CalibrateFromTool();
    if (calibration.What == ToolCalibration::Kind::Refused) {
        Message("The sensitivity cannot re-calibrate this curve: its file holds no detector signal "
                "in volts (its force needs no sensitivity).");
        return;
    }
    if (calibration.What != ToolCalibration::Kind::Replaced) return;
    CalibrationForm->Sensitivity = calibration.Sensitivity;
    OpenCurveOfFile(session_.Curve().Origin.File, session_.Curve().Origin.Index);
}

void TMainForm::OptionsIndentationClick() {
    IndentationDialog->SetSettings(session_.Indentation);
    IndentationDialog->SetViscoelastic(session_.Viscoelastic);
    dialogs_->RunModal(*IndentationDialog);
    if (IndentationDialog->result() != QDialog::Accepted) return;
    const bool viscoBefore = session_.Viscoelastic.Enabled;
    session_.Indentation = IndentationDialog->Settings();
    session_.Viscoelastic = IndentationDialog->Viscoelastic();
    // The Curve tab's picture carries the viscoelastic fit: drawn again while it is or was on.
    if (viscoBefore || session_.Viscoelastic.Enabled)
        Analysis->ShowCurve(session_.Picture(OpenDialog.FileName));
    Analysis->ShowIndentation(session_.IndentationOf(session_.Indentation), session_.Indentation);
    NotifyAnalysis(); // a map file's map again, with the fit
}

void TMainForm::OptionsAnalysisClick() {
    analysisPending_ = false;
    Analysis->ShowCurve(session_.Picture(OpenDialog.FileName));
    Analysis->ShowIndentation(session_.IndentationOf(session_.Indentation), session_.Indentation);
    Analysis->show();
    Analysis->raise();
    Analysis->activateWindow();
}

void TMainForm::NotifyAnalysis() {
    // The handler that changed the curve finishes its work (loaded flag, picks) first.
    if (!Analysis || analysisPending_) return;
    analysisPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (!analysisPending_) return;
        analysisPending_ = false;
        Analysis->ShowCurve(session_.Picture(OpenDialog.FileName));
        Analysis->ShowIndentation(session_.IndentationOf(session_.Indentation),
                                  session_.Indentation);
        // A curve of a force-map or QI file: the Map tab shows that file's map.
        if (session_.OnForceMap()) Analysis->MapFile(session_.MapOfFile());
    });
}

void TMainForm::NotifyAnalysisLogged() {
    if (!Analysis) return;
    Analysis->ListChanged(); // the session listed the row it logged
}

} // namespace quorvex::ui

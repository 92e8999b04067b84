// The main window's side of the Analysis window: the Options menu item, and the snapshots of the
// loaded curve and of each logged result that keep the window in step with this one.
#include "MainForm.h"

#include "AnalysisForm.h"
#include "CalibrationForm.h"
#include "DataForm.h"
#include "IndentationForm.h"
#include "OptionsForm.h"
#include "curve/Measurements.h"
#include "fits/Methods.h"
#include "output/CurveView.h"
#include "output/ResultsRows.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvex::ui {

namespace {

CurveView ViewOf(const TMainForm& form, const ForceCurve& curve, const FitResult& result,
                 float springConstant, const std::string& file) {
    CurvePicks picks;
    if (const TDataForm* plot = form.DataForm) {
        for (int i = 0; i < std::clamp(plot->FsPickCount, 0, 2); ++i)
            picks.Fs.push_back(plot->FsPicks[i]);
        for (int i = 0; i < std::clamp(plot->SensitivityPickCount, 0, 2); ++i)
            picks.Sensitivity.push_back(plot->SensitivityPicks[i]);
    }
    return MakeCurveView(curve, result, springConstant, picks, file);
}

} // namespace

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
    Analysis->SetOpenCurveCallback([this](const std::string& path, std::size_t curveIndex) {
        OpenCurveOfFile(path, curveIndex);
    });
}

void TMainForm::OpenCurveOfFile(const std::string& path, std::size_t index) {
    auto file = std::make_unique<CurveFile>();
    std::string reason;
    const OpenStatus opened = file->Open(path, reason);
    const std::string curveName = CurveName(path, index, true);
    const QString name = QFile::decodeName(curveName.c_str());
    if (opened != OpenStatus::Opened) {
        Message(opened == OpenStatus::OpenError
                    ? QString("File open error")
                    : QString("Cannot read file (%1)").arg(QString::fromStdString(reason)));
        return;
    }
    // A file of random access goes to the curve directly; another one is read up to it.
    if (!file->Seek(index, reason)) {
        Message(name + ": cannot read the curve (" + QString::fromStdString(reason) + ")");
        return;
    }
    ForceCurve curve;
    reason.clear();
    const SourceStep step = file->Next(curve, reason, ReadCalibration());
    if (step == SourceStep::End) {
        Message(name + ": the file has no such curve");
        return;
    }
    if (step == SourceStep::Refused) {
        Message(name + ": cannot read the curve (" + QString::fromStdString(reason) + ")");
        return;
    }
    OpenDialog.FileName = path;
    OpenFile_ = std::move(file);
    ShowCurve(std::move(curve));
}

void TMainForm::OptionsCalibrationClick() {
    CalibrationForm->ShowValues();
    dialogs_->RunModal(*CalibrationForm);
    if (CalibrationForm->result() != QDialog::Accepted) return;
    std::string problem;
    if (!CalibrationForm->Apply(problem)) {
        CalibrationForm->ShowValues(); // the values in effect again, as the Parameters do
        Message(QString::fromStdString(problem));
        return;
    }
    Calibration_.ReplaceSpring = CalibrationForm->SpringConstant;
    Calibration_.ReplaceSensitivity = CalibrationForm->Sensitivity;
    // The curve shown is formed again from its file with the new calibration.
    if (ForceCurve_.Loaded && !ForceCurve_.File.empty()) {
        OpenCurveOfFile(ForceCurve_.File, ForceCurve_.Index);
        if (!ForceCurve_.CalibrationIgnored.empty())
            Message(QString::fromStdString(ForceCurve_.CalibrationIgnored));
    }
}

void TMainForm::SensitivityMeasured() {
    if (!CalibratedSpring(ForceCurve_)) return; // the legacy rule: the tool's value stands
    const SourceCurve* source = ForceCurve_.Source.get();
    const double picked = std::abs(static_cast<double>(FitResult_.Sensitivity));
    const bool volts =
        source != nullptr && (source->Unit == DeflectionUnit::Volt || source->RawSignalAvailable);
    if (!volts || !ForceCurve_.Meta.Sensitivity || !(picked > 0) || !std::isfinite(picked)) {
        Message("The sensitivity cannot re-calibrate this curve: its file holds no detector signal "
                "in volts (its force needs no sensitivity).");
        return;
    }
    // The picked slope (nm of deflection per Angstrom) becomes one nm per nm of displacement: the
    // detector's volts then give the displacement in contact.
    const double sensitivity = *ForceCurve_.Meta.Sensitivity * 0.1 / picked;
    Calibration_.ReplaceSensitivity = sensitivity;
    CalibrationForm->Sensitivity = sensitivity;
    OpenCurveOfFile(ForceCurve_.File, ForceCurve_.Index);
}

void TMainForm::OptionsIndentationClick() {
    IndentationDialog->SetSettings(Indentation);
    dialogs_->RunModal(*IndentationDialog);
    if (IndentationDialog->result() != QDialog::Accepted) return;
    Indentation = IndentationDialog->Settings();
    Analysis->SetIndentation(Indentation);
    Analysis->ShowIndentation(ForceCurve_, Indentation);
    NotifyAnalysis(); // a map file's map again, with the fit
}

void TMainForm::OptionsAnalysisClick() {
    analysisPending_ = false;
    Analysis->ShowCurve(
        ViewOf(*this, ForceCurve_, FitResult_, SpringConstant(), OpenDialog.FileName));
    Analysis->ShowIndentation(ForceCurve_, Indentation);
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
        Analysis->ShowCurve(
            ViewOf(*this, ForceCurve_, FitResult_, SpringConstant(), OpenDialog.FileName));
        Analysis->ShowIndentation(ForceCurve_, Indentation);
        // A curve of a force-map or QI file: the Map tab shows that file's map.
        const CurveMetadata& meta = ForceCurve_.Meta;
        if (ForceCurve_.Loaded && ForceCurve_.OneOfSeveral && meta.GridIndexX && meta.GridIndexY &&
            OptionsForm)
            Analysis->MapFile(ForceCurve_.File,
                              OptionsForm->MethodPicked() ? OptionsForm->Method() : MethodByCurve,
                              OptionsForm->SpringConstant, ReadCalibration());
    });
}

void TMainForm::NotifyAnalysisLogged() {
    if (!Analysis) return;
    SeriesRow row =
        SeriesRowOf(ViewOf(*this, ForceCurve_, FitResult_, SpringConstant(), OpenDialog.FileName));
    // The indentation fit beside, when a model is chosen (the Series tab shows E).
    if (Indentation.Model != nullptr)
        output::AddIndentation(row, fits::FitIndentation(ForceCurve_, Indentation));
    Analysis->AddRunRow(row);
}

} // namespace quorvex::ui

// The main window's side of the Analysis window: the Options menu item, and the snapshots of the
// loaded curve and of each logged result that keep the window in step with this one.
#include "MainForm.h"

#include "AnalysisForm.h"
#include "DataForm.h"
#include "output/CurveView.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTimer>

#include <algorithm>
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
    // A window of its own that ends with this one; it does not take this window's font.
    Analysis = new AnalysisForm(this);
    Analysis->SetOpenCurveCallback([this](const std::string& path, std::size_t curveIndex) {
        // The curve readers open one curve per file so far: the first curve of a file opens.
        if (curveIndex == 0) {
            OpenChosenFile(path);
            return;
        }
        dialogs_->ShowMessage(QString("Curve %1 of %2 cannot be opened: this reader opens only "
                                      "the first curve of a file.")
                                  .arg(curveIndex)
                                  .arg(QFile::decodeName(path.c_str())),
                              "Quorvex Message", this);
    });
}

void TMainForm::OptionsAnalysisClick() {
    analysisPending_ = false;
    Analysis->ShowCurve(
        ViewOf(*this, ForceCurve_, FitResult_, SpringConstant(), OpenDialog.FileName));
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
    });
}

void TMainForm::NotifyAnalysisLogged() {
    if (!Analysis) return;
    Analysis->AddRunRow(
        SeriesRowOf(ViewOf(*this, ForceCurve_, FitResult_, SpringConstant(), OpenDialog.FileName)));
}

} // namespace quorvex::ui

// What the plot window needs of the main window. TMainForm implements it; the plot window's
// tests answer it with a small fake, so the plot can be tested without the rest of the windows.
#pragma once

#include "curve/ForceCurve.h"
#include "curve/PlotView.h"
#include "session/CurveSession.h"

#include <QString>

namespace quorvex::ui {

class PlotHost {
  public:
    virtual ~PlotHost() = default;

    virtual ForceCurve& Curve() = 0;
    virtual PlotView& View() = 0; // the view rectangle, the tool armed and its picks
    virtual FitResult& Result() = 0;
    virtual float SpringConstant() const = 0; // the Parameters dialog's
    virtual bool ShowDoubleFs() const = 0;    // the Parameters dialog's "Show Double FS"

    virtual void SetToolPanel(const QString& text) = 0; // status bar panel 2
    virtual void ShowResults() = 0;                     // status bar panels 0 and 1

    // The plot window was closed: panels 0 and 1 back to "Force:" and "Displacement:", Save As
    // and Copy disabled. (The plot window itself sets Loaded to false.)
    virtual void PlotClosed() = 0;

    // The Sensitivity tool has just stored a new sensitivity (the result is shown already). The
    // main window re-calibrates a calibrated curve from it, or says why it cannot.
    virtual void SensitivityMeasured() {}

    // A click of the measuring tool armed at the data point (cx, cy), as the analysis session
    // takes it (TakeToolPick); the main window hands it to its session.
    virtual PickOutcome Pick(float cx, float cy) {
        return TakeToolPick(View(), Curve(), Result(), cx, cy, SpringConstant());
    }

    // The main window's handlers that the plot window's popup menu runs.
    virtual void ZoomButtonClick() = 0;
    virtual void ViewAllButtonClick() = 0;
    virtual void ManualSensitivityButtonClick() = 0;
    virtual void ManualFsButtonClick() = 0;
    virtual void EditMenuCopyClick() = 0;
};

} // namespace quorvex::ui

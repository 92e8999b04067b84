// What the plot window needs of the main window. TMainForm implements it; the plot window's
// tests answer it with a small fake, so the plot can be tested without the rest of the windows.
#pragma once

#include "session/CurveSession.h"

#include <QString>

namespace quorvex::ui {

class PlotHost {
  public:
    virtual ~PlotHost() = default;

    // The analysis shown: the plot window draws its curve, view and result, and runs its
    // commands (the tools, the zoom, the scroll bars' panning) through it.
    virtual CurveSession& Session() = 0;

    virtual void SetToolPanel(const QString& text) = 0; // status bar panel 2
    virtual void ShowResults() = 0;                     // status bar panels 0 and 1

    // The plot window was closed: panels 0 and 1 back to "Force:" and "Displacement:", Save As
    // and Copy disabled. (The plot window itself tells the session, CurveSession::ClosePlot.)
    virtual void PlotClosed() = 0;

    // The Sensitivity tool has just stored a new sensitivity (the result is shown already). The
    // main window re-calibrates a calibrated curve from it, or says why it cannot.
    virtual void SensitivityMeasured() {}

    // The main window's handlers that the plot window's popup menu runs.
    virtual void ZoomButtonClick() = 0;
    virtual void ViewAllButtonClick() = 0;
    virtual void ManualSensitivityButtonClick() = 0;
    virtual void ManualFsButtonClick() = 0;
    virtual void EditMenuCopyClick() = 0;
};

} // namespace quorvex::ui

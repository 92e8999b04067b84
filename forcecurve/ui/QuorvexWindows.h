// The four windows of quorvex, made in their order (main window, plot window hidden, Parameters
// dialog, About box) and kept together until the end of the run.
#pragma once

#include "ui/AboutForm.h"
#include "ui/DataForm.h"
#include "ui/Dialogs.h"
#include "ui/MainForm.h"
#include "ui/OptionsForm.h"

#include <memory>

namespace quorvex::ui {

class QuorvexWindows {
  public:
    // The main window takes over the dialogs.
    explicit QuorvexWindows(std::unique_ptr<Dialogs> dialogs);
    ~QuorvexWindows();
    QuorvexWindows(const QuorvexWindows&) = delete;
    QuorvexWindows& operator=(const QuorvexWindows&) = delete;

    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<TDataForm> DataForm;
    std::unique_ptr<TOptionsForm> OptionsForm;
    std::unique_ptr<TAboutForm> AboutForm;
};

} // namespace quorvex::ui

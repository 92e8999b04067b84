#include "ui/QuorvexWindows.h"

namespace quorvex::ui {

QuorvexWindows::QuorvexWindows(std::unique_ptr<Dialogs> dialogs) {
    MainForm = std::make_unique<TMainForm>(std::move(dialogs));
    DataForm = std::make_unique<TDataForm>(*MainForm);
    DataForm->hide();
    OptionsForm = std::make_unique<TOptionsForm>();
    AboutForm = std::make_unique<TAboutForm>();
    MainForm->AttachForms(DataForm.get(), OptionsForm.get(), AboutForm.get());
}

QuorvexWindows::~QuorvexWindows() {
    // The plot window refers to the main window: it goes first.
    if (MainForm) MainForm->AttachForms(nullptr, nullptr, nullptr);
    AboutForm.reset();
    OptionsForm.reset();
    DataForm.reset();
    MainForm.reset();
}

} // namespace quorvex::ui

// Dialogs answered by a script, for tests: records every dialog and message box shown and gives
// the answers queued beforehand. A file dialog with no answer queued is cancelled.
#pragma once

#include "ui/Dialogs.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace quorvex::ui {

struct ShownDialog {
    enum Kind { Open, Save, Message, Modal } What = Message;
    QString Title;        // dialog or message title; the form's caption for Modal
    QString Text;         // message text
    std::string Filter;   // file dialogs: the filter as given
    int FilterIndex = 0;  // file dialogs: the filter index offered
    std::string FileName; // file dialogs: the file name offered
    std::string Folder;   // file dialogs: the folder offered for a name without one
};

struct FileAnswer {
    std::string FileName;
    std::optional<int> FilterIndex; // nothing keeps the index offered
};

class ScriptedDialogs : public Dialogs {
  public:
    // The next file dialog (open or save) is confirmed with this answer.
    void AnswerFile(std::string fileName, std::optional<int> filterIndex = std::nullopt);
    // The next file dialog is cancelled.
    void CancelFile();
    // The next modal form runs this (it may edit the form's controls, accept or reject it).
    void OnModal(std::function<void(QDialog&)> action);

    bool RunOpenDialog(FileDialogState& dialog, QWidget* parent) override;
    bool RunSaveDialog(FileDialogState& dialog, QWidget* parent) override;
    void ShowMessage(const QString& text, const QString& title, QWidget* parent) override;
    void RunModal(QDialog& form) override;

    std::vector<ShownDialog> Shown;
    // Called as each dialog or message is shown, before it is answered (to look at the windows
    // at that moment).
    std::function<void(const ShownDialog&)> Observer;
    // The texts of the message boxes shown, in order.
    std::vector<QString> Messages() const;
    void Clear() { Shown.clear(); }

  private:
    bool RunFile(ShownDialog::Kind kind, FileDialogState& dialog);
    void Record(const ShownDialog& shown);
    std::deque<std::optional<FileAnswer>> fileAnswers_;
    std::deque<std::function<void(QDialog&)>> modalActions_;
};

} // namespace quorvex::ui

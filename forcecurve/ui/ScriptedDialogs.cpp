#include "ui/ScriptedDialogs.h"

#include <QDialog>

namespace quorvex::ui {

void ScriptedDialogs::AnswerFile(std::string fileName, std::optional<int> filterIndex) {
    fileAnswers_.push_back(FileAnswer{std::move(fileName), filterIndex});
}

void ScriptedDialogs::CancelFile() {
    fileAnswers_.push_back(std::nullopt);
}

void ScriptedDialogs::OnModal(std::function<void(QDialog&)> action) {
    modalActions_.push_back(std::move(action));
}

void ScriptedDialogs::Record(const ShownDialog& shown) {
    Shown.push_back(shown);
    if (Observer) Observer(shown);
}

bool ScriptedDialogs::RunFile(ShownDialog::Kind kind, FileDialogState& dialog) {
    ShownDialog shown;
    shown.What = kind;
    shown.Title = dialog.Title;
    shown.Filter = dialog.Filter;
    shown.FilterIndex = dialog.FilterIndex;
    shown.FileName = dialog.FileName;
    shown.Folder = dialog.Folder;
    Record(shown);
    if (fileAnswers_.empty()) return false;
    std::optional<FileAnswer> answer = std::move(fileAnswers_.front());
    fileAnswers_.pop_front();
    if (!answer) return false;
    dialog.FileName = answer->FileName;
    if (answer->FilterIndex) dialog.FilterIndex = *answer->FilterIndex;
    return true;
}

bool ScriptedDialogs::RunOpenDialog(FileDialogState& dialog, QWidget*) {
    return RunFile(ShownDialog::Open, dialog);
}

bool ScriptedDialogs::RunSaveDialog(FileDialogState& dialog, QWidget*) {
    return RunFile(ShownDialog::Save, dialog);
}

void ScriptedDialogs::ShowMessage(const QString& text, const QString& title, QWidget*) {
    ShownDialog shown;
    shown.What = ShownDialog::Message;
    shown.Title = title;
    shown.Text = text;
    Record(shown);
}

void ScriptedDialogs::RunModal(QDialog& form) {
    ShownDialog shown;
    shown.What = ShownDialog::Modal;
    shown.Title = form.windowTitle();
    Record(shown);
    if (modalActions_.empty()) return;
    auto action = std::move(modalActions_.front());
    modalActions_.pop_front();
    if (action) action(form);
}

std::vector<QString> ScriptedDialogs::Messages() const {
    std::vector<QString> out;
    for (const ShownDialog& s : Shown)
        if (s.What == ShownDialog::Message) out.push_back(s.Text);
    return out;
}

} // namespace quorvex::ui

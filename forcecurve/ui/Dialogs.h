// Every modal question the windows ask goes through this interface, owned by the main window: the
// Qt implementation asks the user, the scripted one (ScriptedDialogs.h) answers for tests.
#pragma once

#include <QString>

#include <string>

class QDialog;
class QWidget;

namespace quorvex::ui {

// The state a file dialog keeps between uses, as the main window's OpenDialog, LogSaveDialog and
// SaveAsDialog hold it. The filter is written in the "Description|pattern|Description|pattern"
// form; FilterIndex counts from 1. FileName is the path as the file system takes it (bytes).
// Folder is where the dialog opens when FileName names none (a bare name, or no name); empty:
// the working directory.
struct FileDialogState {
    QString Title;
    std::string Filter;
    int FilterIndex = 1;
    std::string FileName;
    std::string Folder{};
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // Both file dialogs start at the state's file name (in its folder, else in the state's
    // Folder) and filter index. On OK they store the
    // chosen name and filter index in the state and return true; on cancel they change nothing.
    virtual bool RunOpenDialog(FileDialogState& dialog, QWidget* parent) = 0;
    virtual bool RunSaveDialog(FileDialogState& dialog, QWidget* parent) = 0;

    // A modal message box with an OK button only and no icon.
    virtual void ShowMessage(const QString& text, const QString& title, QWidget* parent) = 0;

    // Shows a form (the Parameters dialog, the About box) modally until it is closed.
    virtual void RunModal(QDialog& form) = 0;
};

} // namespace quorvex::ui

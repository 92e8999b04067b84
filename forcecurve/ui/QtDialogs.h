// The dialogs as the user sees them: Qt's file dialogs and message boxes.
#pragma once

#include "ui/Dialogs.h"

#include <QStringList>

namespace quorvex::ui {

// Turns a "Description|pattern|..." filter into Qt name filters, one per pair. A pattern matches
// its extension without regard to case ("*.IV" takes x.IV and x.iv alike) and "*.*" takes every
// file. The description stays as written; the dialog shows only the description. Each pattern is
// given as written and then blind to case, so the extension Qt's save dialog puts into a typed
// name is the plain one.
QStringList QtNameFilters(const std::string& filter);

class QtDialogs : public Dialogs {
  public:
    bool RunOpenDialog(FileDialogState& dialog, QWidget* parent) override;
    bool RunSaveDialog(FileDialogState& dialog, QWidget* parent) override;
    void ShowMessage(const QString& text, const QString& title, QWidget* parent) override;
    void RunModal(QDialog& form) override;
};

} // namespace quorvex::ui

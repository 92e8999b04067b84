#include "ui/QtDialogs.h"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace quorvex::ui {

namespace {

// One glob pattern made blind to case: each letter becomes a class of its two cases.
QString CaseBlindPattern(const QString& pattern) {
    if (pattern == "*.*") return "*";
    QString out;
    for (QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QString("[%1%2]").arg(c.toLower()).arg(c.toUpper());
        else
            out += c;
    }
    return out;
}

QStringList FilterDescriptions(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) out << parts[i];
    return out;
}

bool RunFileDialog(FileDialogState& dialog, QWidget* parent, QFileDialog::AcceptMode mode) {
    QFileDialog box(parent);
    box.setAcceptMode(mode);
    // Any typed name is handed back, in the open dialog too: the read that follows reports a
    // missing file in its own words ("File open error") and puts the previous name back, which
    // the dialog's own "File not found" warning would forestall.
    box.setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog on every desktop, so the case-blind patterns work and only the
    // descriptions of the filters are shown.
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    box.setOption(QFileDialog::HideNameFilterDetails, true);
    // Nothing is replaced on the spot: the log is appended to, and Save As writes under the name
    // that its extension rule makes of the confirmed one, so a question about the typed name
    // would ask about the wrong file.
    box.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!dialog.Title.isEmpty()) box.setWindowTitle(dialog.Title);
    const QStringList filters = QtNameFilters(dialog.Filter);
    box.setNameFilters(filters);
    if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size())
        box.selectNameFilter(filters[dialog.FilterIndex - 1]);
    if (!dialog.Folder.empty()) box.setDirectory(QFile::decodeName(dialog.Folder.c_str()));
    if (!dialog.FileName.empty()) box.selectFile(QFile::decodeName(dialog.FileName.c_str()));
    if (box.exec() != QDialog::Accepted) return false;
    const QStringList chosen = box.selectedFiles();
    if (chosen.isEmpty()) return false;
    dialog.FileName = QFile::encodeName(chosen.front()).toStdString();
    // With the patterns hidden the dialog may name the filter by its description alone.
    const QString selected = box.selectedNameFilter();
    const QStringList descriptions = FilterDescriptions(dialog.Filter);
    for (qsizetype i = 0; i < filters.size(); ++i)
        if (selected == filters[i] || selected == descriptions.value(i))
            dialog.FilterIndex = static_cast<int>(i) + 1;
    return true;
}

} // namespace

QStringList QtNameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
            // The pattern as written comes first: when the type is changed, Qt's save dialog
            // puts the first pattern's extension into the typed name, and that must read ".bmp".
            const QString written = p.trimmed();
            const QString blind = CaseBlindPattern(written);
            if (blind != "*") patterns << written;
            patterns << blind;
        }
        // Qt reads the patterns from the last bracketed group; the description keeps its own.
        out << QString("%1 (%2)").arg(parts[i], patterns.join(' '));
    }
    return out;
}

bool QtDialogs::RunOpenDialog(FileDialogState& dialog, QWidget* parent) {
    return RunFileDialog(dialog, parent, QFileDialog::AcceptOpen);
}

bool QtDialogs::RunSaveDialog(FileDialogState& dialog, QWidget* parent) {
    return RunFileDialog(dialog, parent, QFileDialog::AcceptSave);
}

void QtDialogs::ShowMessage(const QString& text, const QString& title, QWidget* parent) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

void QtDialogs::RunModal(QDialog& form) {
    form.exec();
}

} // namespace quorvex::ui

// The dialog interface: the filters Qt is given and the scripted answers.
#include "WindowFixture.h"
#include "ui/QtDialogs.h"
#include "ui/ScriptedDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

namespace quorvex::ui {
namespace {

bool FilterTakes(const QString& qtFilter, const QString& fileName) {
    const QString patterns = qtFilter.mid(qtFilter.lastIndexOf('(') + 1).chopped(1);
    for (const QString& p : patterns.split(' ', Qt::SkipEmptyParts))
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p))
                .match(fileName)
                .hasMatch())
            return true;
    return false;
}

TEST(DialogsTest, FiltersMatchTheirExtensionsWithoutRegardToCase) {
    const QStringList filters =
        QtNameFilters("IV Files (*.IV)|*.IV|Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
    ASSERT_EQ(filters.size(), 3);
    EXPECT_TRUE(filters[0].startsWith("IV Files (*.IV) ("));
    struct Case {
        int Filter;
        const char* Name;
        bool Taken;
    };
    const Case cases[] = {
        {0, "a.IV", true},  {0, "a.iv", true},       {0, "a.Iv", true},  {0, "a.txt", false},
        {0, "aIV", false},  {1, "b.TXT", true},      {1, "b.txt", true}, {1, "b.txt.iv", false},
        {2, "noext", true}, {2, "x.anything", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterTakes(filters[c.Filter], c.Name), c.Taken)
            << filters[c.Filter].toStdString() << " " << c.Name;
}

TEST(DialogsTest, QtFileDialogIsOfferedTheStateAndCancelChangesNothing) {
    FileDialogState state{"Save Data As", "Comma separated text (*.csv)|*.csv|Bitmap (*.bmp)|*.bmp",
                          2, "/tmp/some curve.bmp"};
    QStringList offeredFilters;
    QString offeredFilter, offeredTitle;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        offeredFilters = box->nameFilters();
        offeredFilter = box->selectedNameFilter();
        offeredTitle = box->windowTitle();
        box->reject();
    });
    QtDialogs dialogs;
    EXPECT_FALSE(dialogs.RunSaveDialog(state, nullptr));
    EXPECT_EQ(offeredFilter, "Bitmap (*.bmp)") << "only the description is shown";
    EXPECT_EQ(offeredTitle, "Save Data As");
    ASSERT_EQ(offeredFilters.size(), 2);
    EXPECT_EQ(state.FileName, "/tmp/some curve.bmp");
    EXPECT_EQ(state.FilterIndex, 2);
}

TEST(DialogsTest, QtFileDialogGivesBackTheChosenNameAndFilter) {
    testsupport::TempDir dir;
    FileDialogState state{"Save Data As", "Comma separated text (*.csv)|*.csv|Bitmap (*.bmp)|*.bmp",
                          1, dir.File("curve.csv")};
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->selectNameFilter(box->nameFilters()[1]);
        box->selectFile(QString::fromStdString(dir.File("picture")));
        QMetaObject::invokeMethod(box, "accept");
    });
    QtDialogs dialogs;
    ASSERT_TRUE(dialogs.RunSaveDialog(state, nullptr));
    EXPECT_EQ(state.FilterIndex, 2);
    EXPECT_EQ(std::filesystem::path(state.FileName).filename(), "picture");
}

TEST(DialogsTest, ChangingTheTypeInTheSaveDialogWritesAPlainExtension) {
    // Qt's save dialog puts the first pattern's extension into the typed name when the type is
    // changed; the user must see "run.bmp", not a pattern.
    testsupport::TempDir dir;
    FileDialogState state{"Save Data As", "Comma separated text (*.csv)|*.csv|Bitmap (*.bmp)|*.bmp",
                          1, dir.File("run.csv")};
    QString typed;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* edit = box->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText("run.csv");
        box->selectNameFilter(box->nameFilters()[1]);
        typed = edit->text();
        box->reject();
    });
    QtDialogs dialogs;
    EXPECT_FALSE(dialogs.RunSaveDialog(state, nullptr));
    EXPECT_EQ(typed, "run.bmp");
}

TEST(DialogsTest, OpenDialogHandsBackATypedNameOfAMissingFile) {
    testsupport::TempDir dir;
    const std::string missing = dir.File("fs7.txt");
    FileDialogState state{"", "IV Files (*.IV)|*.IV|Text Files (*.txt)|*.txt|All Files (*.*)|*.*",
                          2, ""};
    bool warned = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* edit = box->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromStdString(missing));
        // A warning of the dialog's own would come up inside accept: note it and close it.
        QTimer::singleShot(0, [&] {
            if (auto* warning = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                warned = true;
                warning->done(QMessageBox::Ok);
            }
        });
        QMetaObject::invokeMethod(box, "accept");
        if (box->isVisible()) box->reject();
    });
    QtDialogs dialogs;
    EXPECT_TRUE(dialogs.RunOpenDialog(state, nullptr));
    EXPECT_FALSE(warned);
    EXPECT_EQ(state.FileName, missing);
}

TEST(DialogsTest, SaveDialogsDoNotAskToReplaceAFile) {
    // The log is appended to, never replaced, and Save As writes under the name the extension
    // rule gives after the dialog: a question about replacing the name typed would be wrong.
    testsupport::TempDir dir;
    FileDialogState state{"Save Log File As", "Text Files (*.txt)|*.txt", 1, dir.File("log.txt")};
    bool asks = true;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        asks = !box->testOption(QFileDialog::DontConfirmOverwrite);
        box->reject();
    });
    QtDialogs dialogs;
    EXPECT_FALSE(dialogs.RunSaveDialog(state, nullptr));
    EXPECT_FALSE(asks);
}

TEST(DialogsTest, MessageBoxIsModalWithOkOnlyAndNoIcon) {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        modal = box->isModal();
        box->button(QMessageBox::Ok)->click();
    });
    QtDialogs dialogs;
    dialogs.ShowMessage("File open error", "Quorvex Message", nullptr);
    EXPECT_EQ(title, "Quorvex Message");
    EXPECT_EQ(text, "File open error");
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(modal);
}

TEST(DialogsTest, ScriptedAnswersInOrderAndCancelsWhenOutOfAnswers) {
    ScriptedDialogs script;
    FileDialogState state{"T", "A (*.a)|*.a|B (*.b)|*.b", 1, "first"};
    script.AnswerFile("second", 2);
    script.CancelFile();
    EXPECT_TRUE(script.RunOpenDialog(state, nullptr));
    EXPECT_EQ(state.FileName, "second");
    EXPECT_EQ(state.FilterIndex, 2);
    EXPECT_FALSE(script.RunSaveDialog(state, nullptr));
    EXPECT_FALSE(script.RunSaveDialog(state, nullptr));
    EXPECT_EQ(state.FileName, "second");
    ASSERT_EQ(script.Shown.size(), 3u);
    EXPECT_EQ(script.Shown[0].FileName, "first");
    EXPECT_EQ(script.Shown[1].FileName, "second");
    EXPECT_EQ(script.Shown[1].What, ShownDialog::Save);
}

} // namespace
} // namespace quorvex::ui

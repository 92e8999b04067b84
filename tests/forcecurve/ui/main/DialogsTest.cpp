// The dialog interface: the filters Qt is given and the scripted answers.
#include "QtDialogs.h"
#include "ScriptedDialogs.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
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

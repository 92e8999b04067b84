// The four windows with scripted dialogs, and curve files to open in them.
#pragma once

#include "RunProgram.h"
#include "TestText.h"
#include "output/CsvExport.h"
#include "output/ResultLog.h"
#include "ui/QuorvexWindows.h"
#include "ui/ScriptedDialogs.h"

#include <QLabel>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// QString in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace quorvex::ui::testing {

// A text curve of n points: a contact line falling to a minimum, a rise over a few points and a
// flat baseline; integer values, so the file reads the same in every locale.
std::string GoodTextCurve(int n = 100);

// The same shape as a binary instrument file (first byte 0xBA, 6-byte reals).
std::string GoodBinaryCurve(int n = 100);

using testsupport::Exists;

// One value as the binary file's 6-byte real.
std::string Real48Bytes(float value);

class WindowTest : public ::testing::Test {
  protected:
    WindowTest();

    TMainForm& Main() { return *windows_.MainForm; }
    TDataForm& Plot() { return *windows_.DataForm; }
    TOptionsForm& Options() { return *windows_.OptionsForm; }
    TAboutForm& About() { return *windows_.AboutForm; }
    ScriptedDialogs& Script() { return *script_; }

    // Writes a file into the test's temporary folder and returns its path.
    std::string WriteFile(const std::string& name, const std::string& bytes);
    // File > Open... with the open dialog answered by this path.
    void OpenThroughMenu(const std::string& path);
    // A good text curve written and opened; the dialog record is cleared afterwards.
    std::string LoadGoodCurve(const std::string& name = "curve1.txt");

    // A left click on the plot window at the shown curve's retreat point i.
    void ClickRetreatPoint(int i);

    QString Panel(int i) { return Main().StatusBar->PanelText(i); }
    // Messages titled "Quorvex Message" (files), in order.
    std::vector<QString> FileMessages() const;

    testsupport::TempDir dir_;
    ScriptedDialogs* script_;
    QuorvexWindows windows_;
};

} // namespace quorvex::ui::testing

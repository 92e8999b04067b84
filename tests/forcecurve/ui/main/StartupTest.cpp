// Start-up: the application's name, the four windows, and a curve named on the command line.
#include "WindowFixture.h"
#include "ui/Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::ui::testing {
namespace {

using StartupTest = WindowTest;

TEST_F(StartupTest, TheApplicationIsNamedAndTheWindowsAreMade) {
    NameApplication();
    EXPECT_EQ(QApplication::applicationName(), "QuorvexV1");
    EXPECT_EQ(QApplication::applicationDisplayName(), "QuorvexV1");
    // No display name of its own: Qt appends one to every window's caption on the desktop
    // ("Quorvex - QuorvexV1"), and the captions are the windows' own.
    QApplication::setApplicationName("other");
    EXPECT_EQ(QApplication::applicationDisplayName(), "other");
    QApplication::setApplicationName("QuorvexV1");
    EXPECT_EQ(Main().DataForm, &Plot());
    EXPECT_EQ(Main().OptionsForm, &Options());
    EXPECT_EQ(Main().AboutForm, &About());
    EXPECT_FALSE(Plot().isVisible());
    EXPECT_FALSE(Options().isVisible());
    EXPECT_FALSE(About().isVisible());
}

TEST(StartupDisplayTest, WindowsNeedADisplayOrANamedPlatform) {
    const char* const names[3] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    QByteArray saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        had[i] = qEnvironmentVariableIsSet(names[i]);
        saved[i] = qgetenv(names[i]);
    }
    struct Case {
        const char* Display;
        const char* Wayland;
        const char* Platform;
        std::vector<std::string> Args;
        bool Available;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, {"quorvex", "fs1.txt"}, false},
        {"", "", "", {"quorvex"}, false},
        {":0", nullptr, nullptr, {"quorvex"}, true},
        {nullptr, "wayland-0", nullptr, {"quorvex"}, true},
        {nullptr, nullptr, "offscreen", {"quorvex"}, true},
        {nullptr, nullptr, nullptr, {"quorvex", "-platform", "offscreen", "fs1.txt"}, true},
        {nullptr, nullptr, nullptr, {"quorvex", "--platform", "vnc"}, true},
        {nullptr, nullptr, nullptr, {"quorvex", "platform"}, false},
    };
    for (const Case& c : cases) {
        const char* values[3] = {c.Display, c.Wayland, c.Platform};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                qputenv(names[i], values[i]);
            else
                qunsetenv(names[i]);
        }
        std::vector<std::string> args = c.Args;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(DisplayAvailable(static_cast<int>(args.size()), argv.data()), c.Available)
            << (c.Display ? c.Display : "-") << " " << (c.Wayland ? c.Wayland : "-") << " "
            << (c.Platform ? c.Platform : "-") << " " << args.back();
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            qputenv(names[i], saved[i]);
        else
            qunsetenv(names[i]);
    }
}

TEST_F(StartupTest, AFatalErrorIsShownUnderTheApplicationsName) {
    NameApplication();
    QString title, text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    ReportFatalError("out of memory");
    EXPECT_EQ(title, "QuorvexV1");
    EXPECT_EQ(text, "out of memory");
}

TEST_F(StartupTest, ACurveNamedOnTheCommandLineIsOpenedByItsFullPath) {
    WriteFile("fs3.txt", GoodTextCurve());
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    char program[] = "quorvex";
    char file[] = "fs3.txt";
    char* argv[] = {program, file, nullptr};
    OpenCommandLineFile(Main(), 2, argv);
    std::filesystem::current_path(before);
    EXPECT_TRUE(Script().Shown.empty()) << "no open dialog, no message";
    EXPECT_TRUE(Main().Curve().Loaded);
    EXPECT_EQ(Main().OpenDialog.FileName, dir_.File("fs3.txt"));
    EXPECT_EQ(Plot().windowTitle(), QString::fromStdString(dir_.File("fs3.txt")));
    EXPECT_TRUE(Plot().isVisible());
}

TEST_F(StartupTest, AMissingCommandLineCurveIsReportedAndNothingIsOpened) {
    const std::string missing = dir_.File("gone.txt");
    std::string name = missing;
    char program[] = "quorvex";
    char* argv[] = {program, name.data(), nullptr};
    OpenCommandLineFile(Main(), 2, argv);
    EXPECT_EQ(FileMessages(), std::vector<QString>{"File open error"});
    EXPECT_FALSE(Main().Curve().Loaded);
    EXPECT_FALSE(Plot().isVisible());
    // As after a name chosen in the open dialog: the name before (none yet) is put back.
    EXPECT_EQ(Main().OpenDialog.FileName, "");

    Script().Clear();
    OpenCommandLineFile(Main(), 1, argv);
    EXPECT_TRUE(Script().Shown.empty());
}

} // namespace
} // namespace quorvex::ui::testing

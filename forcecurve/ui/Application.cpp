// Start-up of the windows: the application object, the four forms in their order, an optional
// curve named on the command line, and the event loop until the main window closes.
#include "ui/Application.h"

#include "batch/Batch.h"
#include "ui/QtDialogs.h"
#include "ui/QuorvexWindows.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvex::ui {

namespace {

// An exception escaping an event handler is shown and ends the program with a failure status.
class QuorvexApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            Fail(e.what());
        } catch (...) {
            Fail("unknown error");
        }
        return false;
    }

  private:
    void Fail(const char* what) {
        ReportFatalError(what);
        exit(1);
    }
};

// The curve file named on the command line, as a full path like the open dialog gives.
std::string FullPath(const std::string& argument) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(argument, error);
    return error ? argument : full.string();
}

WindowArguments CommandLine(int argc, char** argv) {
    return ParseWindowArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}

} // namespace

void ReportFatalError(const char* what) {
    std::fprintf(stderr, "quorvex: %s\n", what);
    QMessageBox::critical(nullptr, QApplication::applicationDisplayName(),
                          QString::fromLocal8Bit(what));
}

void NameApplication() {
    // The name the desktop shows for the program (the window class). A display name is not set:
    // Qt would append it to every window's caption, and each window has its own.
    QApplication::setApplicationName("QuorvexV1");
}

void OpenCommandLineFile(TMainForm& mainForm, int argc, char** argv) {
    const std::vector<std::string> files = CommandLine(argc, argv).Files;
    if (files.empty()) return;
    if (files.size() > 1) {
        std::fprintf(stderr, "quorvex: opening %s; the other file names are ignored\n",
                     files[0].c_str());
    }
    mainForm.OpenChosenFile(FullPath(files[0]));
}

bool DisplayAvailable(int argc, char** argv) {
    // A platform named for Qt (offscreen, vnc, a frame buffer) needs no desktop.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--")) arg.remove_prefix(1);
        if (arg == "-platform") return true;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int RunWindows(int argc, char** argv) {
    if (!DisplayAvailable(argc, argv)) {
        // Without a display Qt takes no options, so an unknown one is told as such first.
        if (WindowArguments args = CommandLine(argc, argv); !args.Problem.empty()) {
            return ReportUsageError(std::cerr, args.Problem);
        }
        // Without this, Qt gives up with advice to reinstall the program.
        std::fprintf(stderr, "quorvex: there is no display (DISPLAY is not set), so the windows "
                             "cannot open; the batch mode runs without one: quorvex --batch "
                             "FILE... (see quorvex --help)\n");
        return 1;
    }
    QuorvexApplication app(argc, argv);
    // Qt has taken its own options out of argv; an option left is none of the windows'.
    if (WindowArguments args = CommandLine(argc, argv); !args.Problem.empty()) {
        return ReportUsageError(std::cerr, args.Problem);
    }
    NameApplication();
    // A failure while the windows are made (or the curve of the command line is read) is shown
    // like one in an event handler, and ends the program with a failure status.
    try {
        // The main window alone ends the program; the others close with it.
        QApplication::setQuitOnLastWindowClosed(false);
        QuorvexWindows windows(std::make_unique<QtDialogs>());
        QObject::connect(windows.MainForm.get(), &TMainForm::Closed, &app, &QApplication::quit);
        windows.MainForm->show();
        // What is left of argv names a curve file.
        OpenCommandLineFile(*windows.MainForm, argc, argv);
        return app.exec();
    } catch (const std::exception& e) {
        ReportFatalError(e.what());
    } catch (...) {
        ReportFatalError("unknown error");
    }
    return 1;
}

} // namespace quorvex::ui

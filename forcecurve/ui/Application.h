#pragma once

namespace quorvex::ui {

class TMainForm;

// Starts the windows (application "QuorvexV1", the four forms in order) and runs the event loop
// until the main window closes. A file name on the command line is opened at start; an unknown
// option is a usage error (status 2) before any window opens.
int RunWindows(int argc, char** argv);

// Whether the windows have somewhere to open: a desktop (DISPLAY or WAYLAND_DISPLAY) or a Qt
// platform named in QT_QPA_PLATFORM or by -platform. Without one, RunWindows says so and fails.
bool DisplayAvailable(int argc, char** argv);

// Gives the running application its name, "QuorvexV1", the name the desktop shows for it; the
// windows keep their own captions.
void NameApplication();

// Tells of an error that ends the program: on standard error and in a message box titled with
// the application's name.
void ReportFatalError(const char* what);

// Opens the first curve file named on the command line, if any ("--" before a name that begins
// with "--"), as if it had been chosen in the open dialog. argv is what is left after Qt has
// taken its own options.
void OpenCommandLineFile(TMainForm& mainForm, int argc, char** argv);

} // namespace quorvex::ui

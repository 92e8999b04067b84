#pragma once

namespace quorvex::ui {

// Starts the windows (application "QuorvexV1", the four forms in order) and runs the event loop
// until the main window closes. A file name on the command line is opened at start.
int RunWindows(int argc, char** argv);

} // namespace quorvex::ui

// The headless batch mode: quorvex --batch ... FILE...
#pragma once

#include "output/Series.h"

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace quorvex {

// What the batch mode needs from the layers above it. WritePlots draws the pictures of --plot:
// the series' rows, the folder (already made) and the shape and size of a map file; it returns
// one line per picture that could not be written. Without it --plot is refused.
struct BatchHooks {
    std::function<std::vector<std::string>(
        std::span<const SeriesRow> rows, const std::string& directory,
        const std::function<MapGeometry(const std::string& file)>& geometry)>
        WritePlots;
};

// True when the command line asks for the batch mode, the help or the version, which need no
// window.
bool IsBatchInvocation(int argc, char** argv);

// Runs the batch mode (or prints the help). Returns the exit status.
int BatchMain(int argc, char** argv, const BatchHooks& hooks = {});

// The batch mode over the arguments after the program's name ("--batch" among them or not):
// usage and help go to out, messages to err. Progress is shown on err when showProgress is set.
// Returns the exit status: 0 when every file was read and every write succeeded, 1 when not,
// 2 for a usage error.
int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool showProgress = false, const BatchHooks& hooks = {});

// The command line of the windows, without the program's name and once Qt has taken its own
// options: the curve files (the first is opened), or a usage problem when an argument that
// begins with "--" is no option of the windows. After "--" every argument is a file.
struct WindowArguments {
    std::vector<std::string> Files;
    std::string Problem; // empty when the arguments are sound
};
WindowArguments ParseWindowArguments(const std::vector<std::string>& args);

// Tells of a usage error on err: the problem on one line, then where the usage is found.
// Returns the exit status of a usage error, 2.
int ReportUsageError(std::ostream& err, const std::string& problem);

} // namespace quorvex

// The headless batch mode: quorvex --batch ... FILE...
#pragma once

#include "output/CurveFigure.h"
#include "output/Series.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvex {

// What --plot and its options ask for.
struct PlotRequest {
    std::string Folder;            // already made
    std::string Format = "png";    // png, svg or pdf
    int Width = 800, Height = 600; // --plot-size
    int FontSize = 0;              // --plot-font-size; 0: from the size
    std::vector<MapQuantity> Maps = {MapQuantity::Fad};
    // The shape and physical size of a map file, from its curves' metadata (known once the run
    // has read them: call it for the series' pictures).
    std::function<MapGeometry(const std::string& file)> Geometry;
};

// Draws the pictures of --plot: each curve's as it is committed, then the series' at the end.
// Each returns the lines of the pictures that could not be written.
class BatchPlotter {
  public:
    virtual ~BatchPlotter() = default;
    virtual std::vector<std::string> WriteCurve(const CurveFigure& figure, bool oneOfSeveral) = 0;
    virtual std::vector<std::string> WriteSeries(std::span<const SeriesRow> rows) = 0;
};

// What the batch mode needs from the layers above it: MakePlotter makes the plotter of --plot
// once the folder is made. Without it --plot is refused.
struct BatchHooks {
    std::function<std::unique_ptr<BatchPlotter>(const PlotRequest& request)> MakePlotter;
    // The memory of the run, where not the process's own: the budget of the curves in flight
    // (MemoryBudget::FromSystem) and the room its memory limits leave now
    // (MemoryBudget::RoomUnderLimits).
    std::function<std::uint64_t()> MemoryBudget, MemoryRoom;
    // Called on the committing thread after each curve is logged, with the curves logged so far.
    std::function<void(std::size_t curves)> CurveCommitted;
    // The environment's variables (--shard auto), where not the process's own: a value, or null.
    std::function<const char*(const char* name)> Environment;
    // The clock of the progress line, where not the steady clock.
    std::function<std::chrono::steady_clock::time_point()> Now;
};

// True when the command line asks for the batch mode, the help or the version, which need no
// window.
bool IsBatchInvocation(int argc, char** argv);

// Runs the batch mode (or prints the help). Returns the exit status.
int BatchMain(int argc, char** argv, const BatchHooks& hooks = {});

// The batch mode over the arguments after the program's name ("--batch" among them or not):
// usage and help go to out, messages to err. Progress is shown on err when showProgress is set.
// Returns the exit status: 0 when every file was read and every write succeeded, 1 when not,
// 2 for a usage error, 128 + the signal's number for a run stopped by SIGINT or SIGTERM.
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

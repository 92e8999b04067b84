// The run over the files of the command line: the curves read and analysed by a pool of
// workers, and committed in the order of the files and their curves.
#pragma once

#include "batch/Batch.h"
#include "batch/Options.h"
#include "formats/CurveFile.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace quorvex::batch {

// The calibration of the run's file i: the command line's, with the table's row for it.
Calibration FileCalibration(const Options& options, std::size_t i,
                            const std::vector<std::string>& absolute);

// Why a file of the command line could not be opened, as its message tells it after the name: a
// folder is not read, and the message shows the pattern that gives its files.
std::string OpenProblem(const std::string& name, OpenStatus opened, const std::string& reason);

// Reads, analyses and commits every file of the run, once its options are checked and its output
// paths may be written: the log, the exports, the results table, the summary and the plots.
// Returns the exit status.
int RunFiles(const Options& options, const std::vector<std::string>& absolute,
             const std::string& cwd, const std::string& logFile, std::ostream& out,
             std::ostream& err, bool showProgress, const BatchHooks& hooks);

} // namespace quorvex::batch

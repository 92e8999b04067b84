// The headless batch mode: quorvex --batch ... FILE...
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quorvex {

// True when the command line asks for the batch mode or for help, which need no window.
bool IsBatchInvocation(int argc, char** argv);

// Runs the batch mode (or prints the help). Returns the exit status.
int BatchMain(int argc, char** argv);

// The batch mode over the arguments after the program's name ("--batch" among them or not):
// usage and help go to out, messages to err. Progress is shown on err when showProgress is set.
// Returns the exit status: 0 when every file was read and every write succeeded, 1 when not,
// 2 for a usage error.
int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool showProgress = false);

} // namespace quorvex

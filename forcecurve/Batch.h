// The headless batch mode: quorvex --batch ... FILE...
#pragma once

namespace quorvex {

// True when the command line asks for the batch mode or for help, which need no window.
bool IsBatchInvocation(int argc, char** argv);

// Runs the batch mode (or prints the help). Returns the exit status.
int BatchMain(int argc, char** argv);

} // namespace quorvex

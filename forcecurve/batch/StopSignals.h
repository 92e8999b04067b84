// A stop asked of a batch run by SIGINT (Ctrl-C) or SIGTERM (what a batch system sends at a time
// limit). While a StopSignals is held their handlers only note the signal: the run takes no more
// curves, commits those read in order, says so and ends with 128 + the signal's number. A second
// such signal ends the process at once, as it would have ended it without the handler (the
// temporary files of writes in progress removed).
#pragma once

namespace quorvex::batch {

class StopSignals {
  public:
    // Installs the handlers, for the signals the process does not ignore (a run started with
    // nohup or in the background keeps ignoring them).
    StopSignals();
    // Puts back the actions the signals had.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

// The signal that asked for a stop, 0 while none has.
int StopRequested();
// Asks for a stop as the signal's handler does (the first request is kept).
void RequestStop(int signal);
// Forgets the request, for a new run in the same process.
void ClearStopRequest();

} // namespace quorvex::batch

// The result log: one comma-separated line per Log press, after two header lines written only by
// whoever creates the file.
#pragma once

#include "curve/ForceCurve.h"
#include "fits/FinishedResult.h"
#include "output/FileWrite.h"

#include <string>
#include <utility>

namespace quorvex {

// The working directory followed by "/afmlog.txt" (no second slash at the root).
std::string DefaultLogFileName();

// The header lines written when the log is created, CR LF ended.
std::string LogHeader();

// The loading force as the log and the CSV export write it: 0.1 x spring constant x (last - first
// Retreat value) / Sensitivity, formed in double precision and not rounded to single; 0 when the
// point count is not that of a curve, the Sensitivity is 0 or the force is not finite.
double LoggedLoadingForce(const ForceCurve& curve, const FitResult& result, float springConstant);

// One result line, CR LF ended, of a finished result of the curve read from curveFile: S, F ad
// and the loading force as the record holds them (a refused result's zeros too), the spring
// constant and the record's point count.
std::string FormatLogLine(const fits::FinishedResult& finished, const std::string& curveFile);

// Appends the line to the log, creating it with its header when it does not exist. A log that
// another process keeps locked for more than a few seconds is reported busy, and nothing is
// written.
WriteStatus AppendLogLine(const std::string& logFile, const std::string& line);

// The log of a run that appends many lines: the first line is appended as AppendLogLine does
// (creating the log with its header when missing), then the log stays open and every line is
// one locked write to it, without looking the name up again. A failed write closes it; the next
// line starts afresh.
class LogAppender {
  public:
    explicit LogAppender(std::string logFile) : file_(std::move(logFile)) {}
    ~LogAppender();
    LogAppender(const LogAppender&) = delete;
    LogAppender& operator=(const LogAppender&) = delete;
    WriteStatus Append(const std::string& line);

  private:
    std::string file_;
    int fd_ = -1;
};

} // namespace quorvex

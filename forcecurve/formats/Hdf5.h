// HDF5 files of the Python AFM tools: root attributes "software" and "software version", one
// group per curve named by its number ("0", "1", ...) whose attributes are the curve's metadata
// and whose datasets are its columns ("force" in N, "height (measured)" and "height (piezo)" in
// m, "time" in s, "segment" 0/1).
//
// The files are read by a program of their own, quorvex-hdf5-reader (the only one that links the
// HDF5 library), started for each open file and limited in processor time, memory and time to
// answer: a fault of the library on a damaged file ends that program, and the file or the curve
// is refused with the reason ("the HDF5 reader stopped (signal 11 SEGV) on this curve").
#pragma once

#include "formats/Format.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvex {

FormatEntry Hdf5CurvesFormat();

// The most points one curve may hold (its columns are read whole).
constexpr unsigned long long Hdf5MaxPoints = 50'000'000ULL;

struct Hdf5ReaderLimits {
    unsigned CpuSeconds = 60;                  // processor time per request
    std::uint64_t AddressSpace = 8ULL << 30;   // bytes
    std::chrono::milliseconds Answer{120'000}; // wall-clock time per request
};

// The limits the reader programs started from now on get (the defaults above unless set).
Hdf5ReaderLimits CurrentHdf5ReaderLimits();
void SetHdf5ReaderLimits(const Hdf5ReaderLimits& limits);

// The reader program: the one beside the file the running program was started from (its real
// path, links resolved), nowhere else. Empty with why when it is not there (HDF5 files are then
// refused with that reason).
std::string Hdf5ReaderProgram(std::string& why);
// For tests that read HDF5 files within their own process, which has no reader beside it: the
// program run as the reader from now on; empty for the one beside the running program again.
void SetHdf5ReaderProgramForTests(const std::string& program);

// An open HDF5 curve file. Its curves can be read in order (Next) or one directly by its index
// (ReadCurve); both may be called from several threads, one request at a time. A reader program
// that stops is started anew for the next curve.
class Hdf5CurveSource : public CurveSource {
  public:
    ~Hdf5CurveSource() override;
    // nullptr with the reason (naming the path) when the whole file is refused.
    static std::unique_ptr<Hdf5CurveSource> Open(const std::string& path, std::string& reason);

    long long CurveCount() const override { return static_cast<long long>(Groups.size()); }
    SourceStep Next(SourceCurve& out, std::string& reason) override;
    // The curve of the given index (0 .. CurveCount() - 1): Curve, or Refused with the reason
    // naming the curve; End for an index beyond the last.
    SourceStep ReadCurve(std::size_t index, SourceCurve& out, std::string& reason);

  private:
    Hdf5CurveSource() = default;
    // Starts the reader program; false with why.
    bool Start(std::string& why);
    // Ends the reader program and says how it ended ("stopped (signal 11 SEGV)"), "" when it
    // ended normally.
    std::string Stop(bool kill);
    bool Send(const std::string& request, std::string& why);
    // Why the reader failed a request, in the words of a refusal, "on this file" or "curve".
    std::string Failed(const std::string& why, const char* what);

    std::string Path;
    std::vector<std::string> Groups;
    std::size_t NextIndex = 0;
    std::mutex Busy;
    pid_t Child = -1;
    int Channel = -1;
    std::chrono::steady_clock::time_point Deadline;
    Hdf5ReaderLimits Limits;
    bool TimedOut = false;
    friend class ChannelInput;
};

} // namespace quorvex

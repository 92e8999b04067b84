// The map of a force-map or QI file made on a thread of its own while its caller goes on: what
// the map is made with, the thread with its stop flag, and the word the caller gets after each
// curve and once the map is made. The Analysis window's Map tab runs one and posts what it is
// told onto its own thread.
#pragma once

#include "curve/ForceCurve.h"
#include "curve/PhysicalUnits.h"
#include "fits/Indentation.h"
#include "fits/Methods.h"
#include "session/MapAnalysis.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quorvex {

// What a file's map is made with: the method (MethodByCurve: each curve's default), the spring
// constant of curves that carry none, the indentation fit of each curve (none without a model)
// and the calibration the curves are read with.
struct MapRequest {
    std::string Path;
    std::uint8_t Method = MethodByCurve;
    float Spring = DefaultSpringConstant;
    fits::IndentSettings Indentation;
    Calibration Given;
};

// The indentation settings in words, empty without a model: two settings of the same words fit
// every curve alike.
std::string IndentationKey(const fits::IndentSettings& settings);

class MapJob {
  public:
    // On the job's thread, after each curve: the curves done and the count the file announces
    // (-1 when it does not).
    using Progress = std::function<void(std::uint64_t job, std::size_t done, long long total)>;
    // On the job's thread, once the map is made; never for a job cancelled.
    using Done = std::function<void(std::uint64_t job, FileMap& map)>;

    MapJob() = default;
    ~MapJob() { Stop(); }
    MapJob(const MapJob&) = delete;
    MapJob& operator=(const MapJob&) = delete;

    // Starts the map of the request, the job under way abandoned first (stopped and waited for);
    // returns the job's number. Nothing is done (0) when the map of that request is the one
    // made last or under way (a job cancelled before its map was made made none).
    std::uint64_t Start(const MapRequest& request, Progress progress, Done done);
    // Asks the job under way to stop soon; it may be called from the job's own callbacks.
    void Cancel();
    // Cancels the job under way and waits for its thread; never from the job's callbacks.
    void Stop();
    // Waits for the job's thread to end without cancelling it; never from its callbacks.
    void Wait();
    // The map made last is no request's any more (another map replaced it): the next Start of
    // any request runs.
    void Forget();

    // A job was started and neither stopped nor waited for.
    bool Busy() const { return running_ != nullptr; }
    // Whether job is the one started last and is neither stopped nor waited for: a word of any
    // other job is to be dropped.
    bool Current(std::uint64_t job) const { return running_ && job == number_; }
    // The file of the map made last or under way; empty after Forget.
    const std::string& Path() const { return key_.Path; }
    // Whether two requests make the same map (Start runs one of them only).
    static bool SameMap(const MapRequest& a, const MapRequest& b) { return KeyOf(a) == KeyOf(b); }

  private:
    struct Key {
        std::string Path;
        std::uint8_t Method = 0;
        float Spring = 0;
        std::string Indentation;
        std::string Calibration;
        bool operator==(const Key&) const = default;
    };
    static Key KeyOf(const MapRequest& request);
    struct Running {
        std::atomic<bool> Cancel{false};
        std::atomic<bool> Made{false}; // the map was made (and told), not cancelled
        std::thread Thread;
    };
    std::unique_ptr<Running> running_;
    Key key_;
    std::uint64_t number_ = 0;
};

} // namespace quorvex

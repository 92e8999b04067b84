// The memory the batch mode lets the curves in flight take: a budget in bytes, charged per curve
// by its size before it is read and released once it has been committed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quorvex {

class MemoryBudget {
  public:
    // The bytes a curve is charged per point: its columns as read and as analysed, the text of a
    // file parsed whole and the outputs formed from it, with room to spare.
    static constexpr std::uint64_t BytesPerPoint = 256;
    // The points charged for a curve whose reader cannot tell its size before reading it.
    static constexpr std::uint64_t UnknownPoints = 4096;

    explicit MemoryBudget(std::uint64_t bytes) : budget_(bytes) {}

    // The budget of this process: half of the least of the address space left under RLIMIT_AS,
    // the room left under its cgroup's memory limit and the machine's memory.
    static std::uint64_t FromSystem();

    // The bytes a curve of that many points is charged (UnknownPoints when not known).
    static std::uint64_t CostOf(std::optional<std::uint64_t> points);

    // Admits a curve of that cost when it fits into what is left of the budget, or when nothing
    // is in flight (a curve larger than the whole budget goes alone). TryAcquire returns false
    // instead of waiting; Acquire waits for Release.
    bool TryAcquire(std::uint64_t bytes);
    void Acquire(std::uint64_t bytes);
    void Release(std::uint64_t bytes);
    // Takes that much whether it fits or not: for a caller that holds the rest of what is in
    // flight itself, so that waiting could never end.
    void Charge(std::uint64_t bytes);

    std::uint64_t Budget() const { return budget_; }
    std::uint64_t InFlight() const;

  private:
    bool Fits(std::uint64_t bytes) const {
        return used_ == 0 || (used_ <= budget_ && bytes <= budget_ - used_);
    }
    const std::uint64_t budget_;
    std::uint64_t used_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
};

} // namespace quorvex

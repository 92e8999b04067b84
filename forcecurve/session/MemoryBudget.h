// The memory the batch mode lets the curves in flight take: a budget in bytes, charged per curve
// by its size before it is read and released once it has been committed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quorvex {

// Where the memory limits of this process's control groups are read: the text of
// /proc/self/cgroup and of /proc/self/mountinfo, and a folder put in front of every mount point
// ("" on the machine itself; a folder standing for "/" to read a tree laid out elsewhere).
struct CgroupView {
    std::string ProcessGroups;
    std::string MountInfo;
    std::string Root;
    static CgroupView OfThisProcess();
};

// The room left under the memory limits of the process's own control group and of each group
// above it up to the root of its mount: the least of limit less usage over those levels, for the
// version 2 hierarchy (memory.max, memory.current) and the version 1 memory controller's
// (memory.limit_in_bytes, memory.usage_in_bytes). A level without a limit ("max", the huge value
// version 1 gives for none, a file that is missing or cannot be read) leaves it unbounded: the
// greatest std::uint64_t when no level has a limit. The mounts are found in the mount table, else
// where they usually are (/sys/fs/cgroup, /sys/fs/cgroup/unified, /sys/fs/cgroup/memory).
std::uint64_t CgroupRoom(const CgroupView& view);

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
    // The room left now under this process's control groups' memory limits (CgroupRoom): past
    // them the kernel ends the process instead of failing an allocation, so a curve charged more
    // than that is not read at all.
    static std::uint64_t RoomUnderLimits();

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

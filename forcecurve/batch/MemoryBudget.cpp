#include "batch/MemoryBudget.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace quorvex {
namespace {

constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

// A number of bytes as a cgroup file gives it ("max" or absurdly large: no limit).
std::uint64_t ReadBytes(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word == "max") return Unlimited;
    try {
        const unsigned long long value = std::stoull(word);
        return value >= (1ull << 62) ? Unlimited : value;
    } catch (...) {
        return Unlimited;
    }
}

// The room left under the memory limit of this process's cgroup (version 2, else version 1).
std::uint64_t CgroupRoom() {
    std::string folder = "/sys/fs/cgroup";
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        if (line.rfind("0::", 0) == 0) folder += line.substr(3);
    }
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::uint64_t limit = ReadBytes(folder + "/memory.max");
    std::uint64_t current = ReadBytes(folder + "/memory.current");
    if (limit == Unlimited) {
        limit = ReadBytes("/sys/fs/cgroup/memory/memory.limit_in_bytes");
        current = ReadBytes("/sys/fs/cgroup/memory/memory.usage_in_bytes");
    }
    if (limit == Unlimited) return Unlimited;
    if (current == Unlimited) current = 0;
    return limit > current ? limit - current : 0;
}

// The address space left under RLIMIT_AS: the limit less what the process maps already (its
// libraries, heap and the workers' stacks).
std::uint64_t AddressSpaceRoom() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return Unlimited;
    std::uint64_t mapped = 0;
    std::ifstream statm("/proc/self/statm");
    if (std::uint64_t pages = 0; statm >> pages)
        mapped = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t cap = limit.rlim_cur;
    return cap > mapped ? cap - mapped : 0;
}

std::uint64_t MachineMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return Unlimited;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

} // namespace

std::uint64_t MemoryBudget::FromSystem() {
    const std::uint64_t room = std::min({AddressSpaceRoom(), CgroupRoom(), MachineMemory()});
    if (room == Unlimited) return Unlimited / 2;
    return room / 2;
}

std::uint64_t MemoryBudget::CostOf(std::optional<std::uint64_t> points) {
    const std::uint64_t n = points.value_or(UnknownPoints);
    return n > Unlimited / BytesPerPoint ? Unlimited : n * BytesPerPoint;
}

bool MemoryBudget::TryAcquire(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (!Fits(bytes)) return false;
    used_ += std::min(bytes, Unlimited - used_);
    return true;
}

void MemoryBudget::Acquire(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return Fits(bytes); });
    used_ += std::min(bytes, Unlimited - used_);
}

void MemoryBudget::Charge(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    used_ += std::min(bytes, Unlimited - used_);
}

void MemoryBudget::Release(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        used_ -= std::min(bytes, used_);
    }
    released_.notify_all();
}

std::uint64_t MemoryBudget::InFlight() const {
    std::lock_guard lock(mutex_);
    return used_;
}

} // namespace quorvex

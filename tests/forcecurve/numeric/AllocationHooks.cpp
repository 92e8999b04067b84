#include "AllocationHooks.h"

#include "numeric/OffsetArrays.h"

#include <atomic>

namespace quorvex::numeric::testhooks {
namespace {

class Watch : public AllocationObserver {
  public:
    bool MayAllocate() override {
        int left = before_.load(std::memory_order_relaxed);
        while (left >= 0) {
            if (before_.compare_exchange_weak(left, left - 1)) return left != 0;
        }
        return true;
    }
    void Allocated(std::size_t bytes) override {
        live_.fetch_add(1, std::memory_order_relaxed);
        const unsigned slot = next_.fetch_add(1, std::memory_order_relaxed) % Recent;
        recent_[slot].store(bytes, std::memory_order_relaxed);
    }
    void Released() override { live_.fetch_sub(1, std::memory_order_relaxed); }

    static constexpr unsigned Recent = 8;
    std::atomic<int> before_{-1};
    std::atomic<long> live_{0};
    std::atomic<std::size_t> recent_[Recent]{};
    std::atomic<unsigned> next_{0};
};

// Installed before main, so every block of a test program is seen from its start.
Watch& TheWatch() {
    static Watch watch;
    return watch;
}
const bool installed = [] {
    SetAllocationObserver(&TheWatch());
    return true;
}();

} // namespace

void FailAllocationAfter(int successes) {
    (void)installed;
    TheWatch().before_.store(successes);
}

long LiveBlocks() {
    return TheWatch().live_.load();
}

std::size_t RecentBlockBytes(int back) {
    const unsigned latest = TheWatch().next_.load() - 1;
    return TheWatch().recent_[(latest - static_cast<unsigned>(back)) % Watch::Recent].load();
}

} // namespace quorvex::numeric::testhooks

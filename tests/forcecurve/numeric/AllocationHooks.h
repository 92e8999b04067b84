// The tests' watch on the index-offset family's allocations: counts the live blocks, remembers
// the sizes of recent ones and makes a chosen allocation fail. Installed on first use.
#pragma once

#include <cstddef>

namespace quorvex::numeric::testhooks {

// Lets the next `successes` allocations of the family succeed and makes the one after fail, so
// the fatal path can be driven; a negative value never fails.
void FailAllocationAfter(int successes);
// The number of blocks the family has allocated and not yet released since the watch began.
long LiveBlocks();
// The size in bytes of a recent block: back = 0 the latest allocation, 1 the one before, up to 7.
std::size_t RecentBlockBytes(int back);

} // namespace quorvex::numeric::testhooks

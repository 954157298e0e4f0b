// Links in place of the real sleep: sleeping and transfer timeouts advance a virtual clock,
// so no test waits for real time.
#pragma once

#include <cstdint>
#include <vector>

namespace virtual_clock {

std::uint64_t now_ms();
void advance(std::uint64_t ms);
const std::vector<std::uint32_t>& sleeps();  // every sleep the tool made, in order
void reset();                                // back to 0, no sleeps recorded

}  // namespace virtual_clock

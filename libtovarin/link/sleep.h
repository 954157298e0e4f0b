// The millisecond sleep that the board's pauses need.
#pragma once

#include <cstdint>

namespace tovarin::link {

// The board needs fixed pauses between some requests and their replies.
// Tests link a virtual clock in place of the real sleep.
void sleep_ms(std::uint32_t ms);

}  // namespace tovarin::link

// The real millisecond sleep.
#include "link/sleep.h"

#include <chrono>
#include <thread>

namespace tovarin::link {

void sleep_ms(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace tovarin::link

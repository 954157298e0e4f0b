// The virtual clock that stands in for the real sleep.
#include "virtual_clock.h"

#include "link/sleep.h"

namespace {

std::uint64_t now = 0;
std::vector<std::uint32_t> slept;

}  // namespace

namespace virtual_clock {

std::uint64_t now_ms() {
    return now;
}
void advance(std::uint64_t ms) {
    now += ms;
}
const std::vector<std::uint32_t>& sleeps() {
    return slept;
}
void reset() {
    now = 0;
    slept.clear();
}

}  // namespace virtual_clock

void tovarin::link::sleep_ms(std::uint32_t ms) {
    slept.push_back(ms);
    now += ms;
}

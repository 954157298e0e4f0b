// How far a phase has come, as the tool shows it: a read of whole 32-byte units may pass the
// length asked for, but what is shown never does.
#pragma once

#include <algorithm>
#include <cstdint>

struct ProgressCount {
    std::uint32_t permille = 0;  // 1000 only once the phase is whole
    std::uint32_t done = 0;      // at most the total
    bool whole = false;
};

constexpr ProgressCount progress_count(std::uint32_t done, std::uint32_t total) {
    constexpr std::uint32_t Whole = 1000;
    if (total == 0) {
        return {};  // a phase that has nothing to do begins at 0 and stays there
    }
    if (done >= total) {
        return {Whole, total, true};
    }
    return {static_cast<std::uint32_t>(std::uint64_t{done} * Whole / total), done, false};
}

// The progress meter that long transfers drive.
#include "link/progress.h"

#include <cstdio>

#include "link/console.h"
#include "link/verbosity.h"

namespace {

// Above this total the product position * scale could pass 2^32, so both sides lose 10 bits.
constexpr std::uint32_t UnshiftedTotalLimit = 0x3FFFFF;

}  // namespace

// The whole meter is this one record, so a new transfer starts by clearing it and not by making
// another.
ProgressMeter progress_meter;

void reset_progress_meter() {
    progress_meter = ProgressMeter{};
}

void progress_set_callback(std::uint32_t scale, ProgressCallback callback) {
    progress_meter.scale = scale;
    progress_meter.callback = callback;
}

// Reports only when the scaled value grows past the last one. With scale 100, total 1000 and last
// 0 the threshold is 1000: position 9 gives 900 and returns, position 10 gives 1000, so value 1 is
// reported and becomes the new last.
void progress_update(std::uint32_t position, std::uint32_t total) {
    if (position == 0 && total == 0) {
        progress_meter.last = 0;
        progress_meter.stored_value = 0;
        progress_meter.stored_position = 0;
        if (progress_meter.callback != nullptr) {
            progress_meter.line_open = progress_meter.scale != 0;
            progress_meter.callback(0, 0);
        }
        return;
    }
    if (total == 0) {
        return;  // no caller reports against an empty total; nothing sensible to show
    }
    const bool shifted = total > UnshiftedTotalLimit;
    // Position and total lose the same 10 bits, so the quotient stays close to the unshifted one.
    // For a scale of 1000 the largest unshifted product is 4194303000, below 4294967296.
    const std::uint32_t product = (shifted ? position >> 10 : position) * progress_meter.scale;
    const std::uint32_t divisor = shifted ? total >> 10 : total;
    GrowthThreshold& growth = progress_meter.growth;
    // A computed threshold is at least 1, because total is not zero here; a product of 0 therefore
    // means that none has been computed yet.
    if (growth.total != total || growth.scale != progress_meter.scale ||
        growth.last != progress_meter.last || growth.product == 0) {
        growth = {total, progress_meter.scale, progress_meter.last,
                  (std::uint64_t{progress_meter.last} + 1) * divisor};
    }
    if (product < growth.product) {
        return;  // the value would not exceed the last one reported
    }
    const std::uint32_t value = product / divisor;
    progress_meter.last = value;
    if (progress_meter.callback != nullptr) {
        progress_meter.line_open = value != progress_meter.scale;
        progress_meter.callback(value, position);
    }
}

void progress_end_line() {
    if (progress_meter.line_open) {
        progress_meter.line_open = false;
        say_char('\n');
        say_flush();
    }
}

void progress_store(std::uint32_t value, std::uint32_t position) {
    progress_meter.stored_value = value;
    progress_meter.stored_position = position;
    if (debugging()) {
        // Value counts tenths of a percent here: 505 prints as 50.5%.
        say("progress: %08x (%u.%u%%)\n", position, value / 10, value % 10);
    }
}

std::uint32_t progress_get_value() {
    return progress_meter.stored_value;
}
std::uint32_t progress_get_position() {
    return progress_meter.stored_position;
}

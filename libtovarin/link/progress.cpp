// The progress meter that long transfers drive.
#include "link/progress.h"

#include <algorithm>
#include <cstdint>

namespace tovarin::link {

namespace {

constexpr std::uint32_t UnshiftedTotalLimit = 0x3FFFFF;

// The value is product / divisor; `total` must not be 0. The product is taken in 64 bits: a
// position beyond its total would pass 2^32 and wrap.
struct Fraction {
    std::uint64_t product;
    std::uint32_t divisor;
};

Fraction fraction_of(std::uint32_t position, std::uint32_t total) {
    const bool shifted = total > UnshiftedTotalLimit;
    return {std::uint64_t{shifted ? position >> 10 : position} * ProgressScale,
            shifted ? total >> 10 : total};
}

std::uint32_t value_of(const Fraction& fraction) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(fraction.product / fraction.divisor, UINT32_MAX));
}

}  // namespace

std::uint32_t permille(std::uint32_t position, std::uint32_t total) {
    return total == 0 ? 0 : value_of(fraction_of(position, total));
}

const char* phase_label(int phase) {
    switch (phase) {
        case TOVARIN_PHASE_READING_RAM:
            return "Reading";
        case TOVARIN_PHASE_WRITING_RAM:
            return "Writing";
        case TOVARIN_PHASE_READING_FLASH:
            return "Reading Flash";
        case TOVARIN_PHASE_ERASING:
            return "Erasing";
        case TOVARIN_PHASE_PROGRAMMING:
            return "Flashing";
        case TOVARIN_PHASE_VERIFYING:
            return "Verifying";
        case TOVARIN_PHASE_COMPARING:
            return "Comparing";
        default:
            return "";
    }
}

void ProgressMeter::set_label_callback(tovarin_progress_fn callback, void* user) {
    label_callback_ = callback;
    label_user_ = user;
}

void ProgressMeter::set_phase_callback(tovarin_phase_progress_fn callback, void* user) {
    phase_callback_ = callback;
    phase_user_ = user;
}

void ProgressMeter::report(std::uint32_t position, std::uint32_t total) const {
    if (label_callback_ != nullptr) {
        label_callback_(label_user_, position, total, phase_label(phase_));
    }
    if (phase_callback_ != nullptr) {
        phase_callback_(phase_user_, phase_, position, total);
    }
}

void ProgressMeter::begin(std::uint32_t total) {
    last_ = 0;
    report(0, total);
}

void progress_update(ProgressMeter& meter, std::uint32_t position, std::uint32_t total) {
    if (total == 0) {
        return;  // no caller reports against an empty total; nothing sensible to show
    }
    const Fraction value = fraction_of(position, total);
    ProgressMeter::GrowthThreshold& growth = meter.growth_;
    if (growth.total != total || growth.last != meter.last_ || growth.product == 0) {
        growth = {total, meter.last_, (std::uint64_t{meter.last_} + 1) * value.divisor};
    }
    if (value.product < growth.product) {
        return;  // the value would not exceed the last one reported
    }
    meter.last_ = value_of(value);
    meter.report(position, total);
}

}  // namespace tovarin::link

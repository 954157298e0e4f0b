// The progress meter that long transfers drive.
#include "link/progress.h"

namespace {

constexpr std::uint32_t UnshiftedTotalLimit = 0x3FFFFF;

// The value is product / divisor; `total` must not be 0.
struct Fraction {
    std::uint32_t product;
    std::uint32_t divisor;
};

Fraction fraction_of(std::uint32_t position, std::uint32_t total) {
    const bool shifted = total > UnshiftedTotalLimit;
    return {(shifted ? position >> 10 : position) * ProgressScale, shifted ? total >> 10 : total};
}

void report(const ProgressMeter& meter, std::uint32_t position, std::uint32_t total) {
    if (meter.callback != nullptr) {
        meter.callback(meter.user, position, total, phase_label(meter.phase));
    }
    if (meter.phase_callback != nullptr) {
        meter.phase_callback(meter.phase_user, meter.phase, position, total);
    }
}

}  // namespace

std::uint32_t progress_value(std::uint32_t position, std::uint32_t total) {
    if (total == 0) {
        return 0;
    }
    const Fraction value = fraction_of(position, total);
    return value.product / value.divisor;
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

void progress_phase(tovarin_board& board, int phase) {
    board.progress.phase = phase;
}

void progress_begin(tovarin_board& board, std::uint32_t total) {
    ProgressMeter& meter = board.progress;
    meter.last = 0;
    report(meter, 0, total);
}

void progress_update(tovarin_board& board, std::uint32_t position, std::uint32_t total) {
    if (total == 0) {
        return;  // no caller reports against an empty total; nothing sensible to show
    }
    ProgressMeter& meter = board.progress;
    const Fraction value = fraction_of(position, total);
    GrowthThreshold& growth = meter.growth;
    if (growth.total != total || growth.last != meter.last || growth.product == 0) {
        growth = {total, meter.last, (std::uint64_t{meter.last} + 1) * value.divisor};
    }
    if (value.product < growth.product) {
        return;  // the value would not exceed the last one reported
    }
    meter.last = value.product / value.divisor;
    report(meter, position, total);
}

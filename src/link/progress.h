// The progress meter that long transfers drive.
#pragma once

#include <cstdint>

using ProgressCallback = void (*)(std::uint32_t value, std::uint32_t position);

// The meter runs once per exchange, and almost every call finds no growth. value > last holds
// exactly when product >= (last + 1) * divisor, so that product, cached while total, scale
// and last stay the same, spares the division on those calls.
struct GrowthThreshold {
    std::uint32_t total = 0;
    std::uint32_t scale = 0;
    std::uint32_t last = 0;
    std::uint64_t product = 0;
};

struct ProgressMeter {
    std::uint32_t scale = 100;
    ProgressCallback callback = nullptr;
    std::uint32_t last = 0;
    std::uint32_t stored_value = 0;
    std::uint32_t stored_position = 0;
    GrowthThreshold growth;
    bool line_open = false;  // the callback drew a value short of the scale: no line end yet
};

extern ProgressMeter progress_meter;
void reset_progress_meter();

void progress_set_callback(std::uint32_t scale, ProgressCallback callback);
void progress_update(std::uint32_t position, std::uint32_t total);
void progress_store(std::uint32_t value, std::uint32_t position);
// Ends a progress line that a failed transfer left unfinished, so that what follows starts
// on a line of its own.
void progress_end_line();
std::uint32_t progress_get_value();
std::uint32_t progress_get_position();

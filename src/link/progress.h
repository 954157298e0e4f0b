#pragma once

#include <cstdint>

using ProgressCallback = void (*)(std::uint32_t value, std::uint32_t position);

struct ProgressMeter {
    std::uint32_t scale = 100;
    ProgressCallback callback = nullptr;
    std::uint32_t last = 0;
    std::uint32_t stored_value = 0;
    std::uint32_t stored_position = 0;
};

extern ProgressMeter progress_meter;

void progress_set_callback(std::uint32_t scale, ProgressCallback callback);
void progress_update(std::uint32_t position, std::uint32_t total);
void progress_store(std::uint32_t value, std::uint32_t position);
std::uint32_t progress_get_value();
std::uint32_t progress_get_position();

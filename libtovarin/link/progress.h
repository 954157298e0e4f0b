// The progress meter that long transfers drive: the handle's callbacks, called only when the
// value in thousandths grows.
#pragma once

#include <cstdint>

#include "tovarin.h"

namespace tovarin::link {

constexpr std::uint32_t ProgressScale = 1000;

// Thousandths of `total` that `position` makes, rounded down; above 4 MiB both sides lose 10
// bits first, as the meter has always counted. Beyond the total the value goes past 1000, up
// to UINT32_MAX. 0 for a total of 0.
std::uint32_t permille(std::uint32_t position, std::uint32_t total);
// "Erasing" for TOVARIN_PHASE_ERASING; "" for what is no phase.
const char* phase_label(int phase);

class ProgressMeter;
// Reports (position, total) when its value exceeds the last one reported in this phase.
void progress_update(ProgressMeter& meter, std::uint32_t position, std::uint32_t total);

// The progress meter's record: the callbacks, the running phase and the last value reported.
class ProgressMeter {
  public:
    // The callback that hears the phase's label, and the one that hears the phase itself.
    void set_label_callback(tovarin_progress_fn callback, void* user);
    void set_phase_callback(tovarin_phase_progress_fn callback, void* user);
    // The phase that the reports from now on belong to, until the next one.
    void enter_phase(int phase) { phase_ = phase; }
    // A phase of `total` begins: the callbacks hear (0, total).
    void begin(std::uint32_t total);

  private:
    friend void progress_update(ProgressMeter&, std::uint32_t, std::uint32_t);

    // The meter runs once per exchange, and almost every call finds no growth. value > last
    // holds exactly when product >= (last + 1) * divisor, so that product, cached while total
    // and last stay the same, spares the division on those calls.
    struct GrowthThreshold {
        std::uint32_t total = 0;
        std::uint32_t last = 0;
        std::uint64_t product = 0;
    };

    // Apart from progress_update(), which runs once per exchange and would otherwise keep
    // the callbacks' arguments in registers it does not need on the way out.
    [[gnu::noinline]] void report(std::uint32_t position, std::uint32_t total) const;

    tovarin_progress_fn label_callback_ = nullptr;
    void* label_user_ = nullptr;
    tovarin_phase_progress_fn phase_callback_ = nullptr;
    void* phase_user_ = nullptr;
    int phase_ = TOVARIN_PHASE_NONE;
    std::uint32_t last_ = 0;  // the last value reported, in thousandths
    GrowthThreshold growth_;
};

}  // namespace tovarin::link

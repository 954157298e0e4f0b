// Refusals of lengths that an action cannot take.
#include "cli/argument_checks.h"

#include <cstdio>

#include "cli/driver.h"
#include "flash/geometry.h"

bool length_fits_buffer(const char* option, std::uint32_t length) {
    if (length <= TransferBufferSize) {
        return true;
    }
    std::fprintf(stderr, "%s: length %u is above the 32 MiB limit (%zu bytes)\n", option, length,
                 TransferBufferSize);
    return false;
}

// A slot becomes an address by a 32-bit shift, so slot 4096 would silently mean slot 0.
bool slot_exists(const char* option, std::uint32_t slot) {
    if (slot < SlotCount) {
        return true;
    }
    std::fprintf(stderr, "%s: no slot %u; the flash has slots 0 to %u\n", option, slot,
                 SlotCount - 1);
    return false;
}

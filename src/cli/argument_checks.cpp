// Refusals of lengths that an action cannot take.
#include "cli/argument_checks.h"

#include <cstdio>

#include "cli/driver.h"

bool length_fits_buffer(const char* option, std::uint32_t length) {
    if (length <= TransferBufferSize) {
        return true;
    }
    std::fprintf(stderr, "%s: length %u is above the 32 MiB limit (%zu bytes)\n", option, length,
                 TransferBufferSize);
    return false;
}

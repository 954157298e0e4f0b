// What tovarin-emu says on the error stream, one line each: "tovarin-emu: MESSAGE".

#pragma once

#include <cstdio>
#include <string>

namespace tovarin_emu {

inline void complain(const std::string& message) {
    std::fprintf(stderr, "tovarin-emu: %s\n", message.c_str());
}

}  // namespace tovarin_emu

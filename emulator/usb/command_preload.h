// What tovarin-emu tells the library that it preloads into the command (command_preload.cpp).

#pragma once

namespace tovarin_emu {

// The paths of the device nodes that the command may not open, separated by ':': every open
// of one fails with EACCES. Unset: every node opens as umockdev lets it.
constexpr const char* DenyOpenVariable = "TOVARIN_EMU_DENY_OPEN";

}  // namespace tovarin_emu

#pragma once

// The tool's process-wide records, for tests and harnesses that run it many times in one process.

#include <string>
#include <vector>

#include "fake_libusb.h"

// Back to a freshly started process: connection, progress meter, flash-access flag, encoder.
void reset_tool_state();

// What the end of the process does after an exit with -1, which leaves the connection open.
void release_connection();

// A freshly started process with its connection open and `device` (not owned) on the bus.
void open_session(fake_usb::Device* device);
void close_session();

// Calls the tool's entry point as `tovarctl <words>` would; its result, 0, 1 or -1.
int call_tovarctl(const std::vector<std::string>& words);

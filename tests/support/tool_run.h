// Runs the whole tool in-process, as `tovarctl <words>` would run, against the fake libusb.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "fake_libusb.h"
#include "fresh_process.h"

struct ToolRun {
    int status = 0;  // tovarctl_main's result: 0, 1, -1 or 128 + a signal
    std::string out;
    std::string err;
    std::vector<fake_usb::CallRecord> calls;
};

ToolRun run_tool(const std::vector<std::string>& words);

// Captures what `body` prints on both streams.
struct Captured {
    std::string out;
    std::string err;
};

void begin_capture();
Captured end_capture();

template <typename Body>
Captured capture(Body&& body) {
    begin_capture();
    body();
    return end_capture();
}

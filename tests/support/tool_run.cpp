// Whole tool runs with their output captured.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cstdio>

void begin_capture() {
    std::fflush(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

Captured end_capture() {
    std::fflush(nullptr);
    Captured captured;
    captured.out = testing::internal::GetCapturedStdout();
    captured.err = testing::internal::GetCapturedStderr();
    return captured;
}

ToolRun run_tool(const std::vector<std::string>& words) {
    ToolRun run;
    begin_capture();
    ToolExit exit = call_tovarctl(words);
    const Captured captured = end_capture();
    run.status = exit.status;
    run.out = captured.out;
    run.err = captured.err;
    run.calls = fake_usb::calls();

    // The immediate exits leave the connection open, as a process exit would; it is released
    // here, after the calls are taken, so that the next run starts from a closed bus.
    exit.left_open.reset();
    return run;
}

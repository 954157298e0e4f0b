#include "tool_run.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "cli/driver.h"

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
    reset_tool_state();
    std::vector<std::string> storage{"tovarctl"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : storage) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    ToolRun run;
    begin_capture();
    run.status = tovarctl_main(static_cast<int>(storage.size()), argv.data());
    const Captured captured = end_capture();
    run.out = captured.out;
    run.err = captured.err;
    run.calls = fake_usb::calls();

    // The immediate exits leave the connection open, as a process exit would; release it
    // here so that the next run starts from a closed bus.
    release_connection();
    return run;
}

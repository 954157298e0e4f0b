#include "tool_state.h"

#include <cstdio>

#include "cli/console_reports.h"
#include "cli/driver.h"
#include "device/device_control.h"
#include "flash/runlength_encoder.h"
#include "link/progress.h"
#include "link/usb_connection.h"
#include "virtual_clock.h"

void reset_tool_state() {
    usb_connection = UsbConnection{};
    progress_meter = ProgressMeter{};
    flash_access_pending = true;
    runlength_encoder = RunlengthEncoder{};
    progress_label = "";
}

void release_connection() {
    if (usb_connection.hdl != nullptr) {
        libusb_close(usb_connection.hdl);
    }
    if (usb_connection.ctx != nullptr) {
        libusb_exit(usb_connection.ctx);
    }
    reset_tool_state();
}

void open_session(fake_usb::Device* device) {
    fake_usb::reset();
    virtual_clock::reset();
    reset_tool_state();
    tovarin_usb_init(0);  // quiet at verbosity 0 when the bus is as scripted by default
    fake_usb::attach(device);
}

void close_session() {
    tovarin_usb_close();
    fake_usb::attach(nullptr);
}

int call_tovarctl(const std::vector<std::string>& words) {
    std::vector<std::string> storage{"tovarctl"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : storage) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return tovarctl_main(static_cast<int>(storage.size()), argv.data());
}

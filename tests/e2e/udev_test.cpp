// What udev shows of the emulated boards, through pyudev as labgrid uses it: the properties a
// real system gives a USB device, the ways to find a board again, matching by serial number,
// ID_PATH and sys_name, and the events of a udev monitor when boards come and go.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"

namespace {

using namespace e2e;
using json = nlohmann::json;

// Debian's Python, whatever python3 comes first on the PATH, as pyudev is Debian's package.
constexpr const char* Python = "/usr/bin/python3";

std::string three_digits(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", value);
    return text;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The properties of a Tovarin on port `port` with device number `device`, as the kernel and
// udev's usb_id and path_id builtins give them on a PC whose first xHCI controller sits at PCI
// 0000:00:14.0. The board has no manufacturer string, so udev names its vendor by number.
json expected_properties(unsigned port, unsigned device, const std::string& serial) {
    const std::string vendor = hex4(TOVARIN_USB_VID);
    const std::string model = hex4(TOVARIN_USB_PID);
    json properties{
        {"BUSNUM", "001"},
        {"DEVNAME", "/dev/bus/usb/001/" + three_digits(device)},
        {"DEVNUM", three_digits(device)},
        {"DEVPATH", "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port)},
        {"DEVTYPE", "usb_device"},
        {"DRIVER", "usb"},
        {"MAJOR", "189"},
        {"MINOR", std::to_string(device - 1)},
        {"PRODUCT", vendor.substr(vendor.find_first_not_of('0')) + "/" +
                        model.substr(model.find_first_not_of('0')) + "/100"},
        {"SUBSYSTEM", "usb"},
        {"TYPE", "0/0/0"},
        {"ID_BUS", "usb"},
        {"ID_MODEL", "Tovarin"},
        {"ID_MODEL_ENC", "Tovarin"},
        {"ID_MODEL_ID", model},
        {"ID_PATH", "pci-0000:00:14.0-usb-0:" + std::to_string(port)},
        {"ID_PATH_TAG", "pci-0000_00_14_0-usb-0_" + std::to_string(port)},
        {"ID_REVISION", "0100"},
        {"ID_SERIAL", vendor + "_Tovarin" + (serial.empty() ? "" : "_" + serial)},
        {"ID_USB_INTERFACES", ":ff0000:"},
        {"ID_VENDOR", vendor},
        {"ID_VENDOR_ENC", vendor},
        {"ID_VENDOR_ID", vendor},
    };
    if (!serial.empty()) {
        properties["ID_SERIAL_SHORT"] = serial;
    }
    return properties;
}

class Udev : public EmulatedBoard {
  protected:
    void SetUp() override {
        if (run_process({Python, "-c", "import pyudev"}).status == 0) {
            return;
        }
        if (std::getenv("CI") != nullptr) {
            FAIL() << "pyudev is missing; scripts/install-deps installs python3-pyudev";
        }
        GTEST_SKIP() << "pyudev is missing (python3-pyudev)";
    }

    json pyudev(const std::vector<std::string>& emu_args, std::vector<std::string> words) {
        words.insert(words.begin(), {Python, UDEV_BOARDS});
        const ProcessResult result = run_command(emu_args, words);
        EXPECT_EQ(result.status, 0) << result.err;
        return json::parse(result.out, nullptr, false);
    }
};

TEST_F(Udev, EachBoardHasTheUsbDevicePropertiesOfARealSystem) {
    const std::vector<std::string> serials{"TVR0001", "TVR0002", ""};

    const json found =
        pyudev({"--boards", "3", "--serial", "TVR%04d", "--board", "3", "--serial", ""},
               {"list", hex4(TOVARIN_USB_VID), hex4(TOVARIN_USB_PID)});

    ASSERT_TRUE(found.contains("boards")) << found;
    ASSERT_EQ(found["boards"].size(), serials.size()) << found;
    for (unsigned port = 1; port <= serials.size(); ++port) {
        const json& board = found["boards"][port - 1];
        const std::string name = "1-" + std::to_string(port);
        const unsigned device = port + 1;
        SCOPED_TRACE(name);
        EXPECT_EQ(board["sys_name"], name);
        EXPECT_EQ(board["sys_path"], "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + name);
        EXPECT_EQ(board["device_node"], "/dev/bus/usb/001/" + three_digits(device));
        EXPECT_EQ(board["device_number"], json::array({189, device - 1}));
        EXPECT_EQ(board["properties"], expected_properties(port, device, serials[port - 1]));
        EXPECT_EQ(board["serial"], serials[port - 1].empty() ? json() : json(serials[port - 1]));
        // Found again from its node, its device number and its path.
        EXPECT_EQ(board["from_device_file"], name);
        EXPECT_EQ(board["from_device_number"], name);
        EXPECT_EQ(board["from_sys_path"], name);
    }
}

TEST_F(Udev, BoardsMatchAsLabgridMatchesUsbDevices) {
    const json found =
        pyudev({"--boards", "3", "--serial", "TVR%04d", "--board", "3", "--serial", ""},
               {"list", hex4(TOVARIN_USB_VID), hex4(TOVARIN_USB_PID), "ID_SERIAL_SHORT=TVR0002",
                "ID_PATH=pci-0000:00:14.0-usb-0:3", "sys_name=1-1", "ID_SERIAL_SHORT=TVR0009",
                "DEVNUM=004", "ID_SERIAL=1209_Tovarin"});

    ASSERT_TRUE(found.contains("matched")) << found;
    EXPECT_EQ(found["matched"], (json{{"ID_SERIAL_SHORT=TVR0002", {"1-2"}},
                                      {"ID_PATH=pci-0000:00:14.0-usb-0:3", {"1-3"}},
                                      {"sys_name=1-1", {"1-1"}},
                                      {"ID_SERIAL_SHORT=TVR0009", json::array()},
                                      {"DEVNUM=004", {"1-3"}},
                                      {"ID_SERIAL=1209_Tovarin", {"1-3"}}}));
}

// A udev monitor, as labgrid's exporter keeps one, gets "remove" and "add" with the board's
// properties; plugged in again, the board keeps its port and serial number and gets a new
// device number.
TEST_F(Udev, AMonitorSeesBoardsPulledOutAndPluggedIn) {
    const json events = pyudev({"--boards", "2", "--serial", "TVR%04d", "--control", "@ctl"},
                               {"monitor", "unplug", "2", "plug", "2", "unplug", "1"});

    const auto event = [](const char* action, unsigned port, unsigned device) {
        return json{{"action", action},
                    {"sys_name", "1-" + std::to_string(port)},
                    {"DEVNUM", three_digits(device)},
                    {"ID_PATH", "pci-0000:00:14.0-usb-0:" + std::to_string(port)},
                    {"ID_SERIAL_SHORT", "TVR000" + std::to_string(port)}};
    };
    EXPECT_EQ(events,
              json::array({event("remove", 2, 3), event("add", 2, 4), event("remove", 1, 2)}));
}

}  // namespace

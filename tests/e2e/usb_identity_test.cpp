// The boards' USB serial numbers as a host finds them: through libusb's string descriptors,
// usbfs's own control ioctl, and sysfs; and the descriptors' bytes themselves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "process.h"

namespace {

using namespace e2e;
using testing::ElementsAreArray;

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct SerialCase {
    const char* name;
    std::vector<std::string> emu_args;
    std::vector<std::string> serials;  // board 1 first; empty: none
    friend void PrintTo(const SerialCase& c, std::ostream* os) { print_case_name(c, os); }
};

class SerialNumbers : public EmulatedBoard, public testing::WithParamInterface<SerialCase> {};

// What libusb reads from the board, and what sysfs shows, agree with what was asked for.
TEST_P(SerialNumbers, AreWhatLibusbAndSysfsShow) {
    const SerialCase& c = GetParam();
    std::vector<std::string> emu_args{"--boards", std::to_string(c.serials.size())};
    emu_args.insert(emu_args.end(), c.emu_args.begin(), c.emu_args.end());
    std::string sysfs;
    for (std::size_t k = 1; k <= c.serials.size(); ++k) {
        const std::string file = "/sys/bus/usb/devices/1-" + std::to_string(k) + "/serial";
        sysfs += "printf '1-" + std::to_string(k) + " sysfs %s\\n' \"$(cat " + file +
                 " 2>/dev/null || echo none)\"; ";
    }

    const ProcessResult libusb = run_command(emu_args, {USB_PROBE, "serials"});
    const ProcessResult files = run_command(emu_args, {"/bin/sh", "-c", sysfs});

    ASSERT_EQ(libusb.status, 0) << libusb.err;
    ASSERT_EQ(files.status, 0) << files.err;
    std::vector<std::string> expected_libusb;
    std::vector<std::string> expected_sysfs;
    for (std::size_t k = 1; k <= c.serials.size(); ++k) {
        const std::string serial = c.serials[k - 1].empty() ? "none" : c.serials[k - 1];
        expected_libusb.push_back("1-" + std::to_string(k) + " serial " + serial);
        expected_sysfs.push_back("1-" + std::to_string(k) + " sysfs " + serial);
    }
    EXPECT_THAT(sorted_lines(libusb.out), ElementsAreArray(expected_libusb));
    EXPECT_THAT(sorted_lines(files.out), ElementsAreArray(expected_sysfs));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialNumbers,
    testing::Values(
        SerialCase{"none_by_default", {}, {"", ""}},
        SerialCase{
            "numbered_with_zeros", {"--serial", "TVR%04d"}, {"TVR0001", "TVR0002", "TVR0003"}},
        // One board has no number to tell it apart, yet its pattern still expands.
        SerialCase{"one_board", {"--serial", "TVR%04d"}, {"TVR0001"}},
        SerialCase{"plain_number_and_every_character",
                   {"--serial", "a#+-.:=@_Z%d"},
                   {"a#+-.:=@_Z1", "a#+-.:=@_Z2"}},
        // The same string on every board, as cheap devices have.
        SerialCase{"without_a_number", {"--serial", "LAB"}, {"LAB", "LAB"}},
        SerialCase{"one_board_alone", {"--board", "2", "--serial", "X%d"}, {"", "X2", ""}},
        SerialCase{"one_board_without",
                   {"--serial", "TVR%02d", "--board", "2", "--serial", ""},
                   {"TVR01", "", "TVR03"}},
        SerialCase{"longest", {"--serial", std::string(126, 'S')}, {std::string(126, 'S')}}),
    [](const auto& info) { return std::string(info.param.name); });

// The descriptors' bytes in their wire layout (length, type, then the fields), computed here.
std::string hex_line(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, text.empty() ? "%02x" : " %02x", byte);
        text += pair;
    }
    return text;
}

std::vector<std::uint8_t> string_descriptor(const std::string& text) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    for (const char c : text) {
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0x00});  // UTF-16LE
    }
    return bytes;
}

TEST_F(EmulatedBoard, DescriptorsNameTheStringsThatTheBoardAnswers) {
    const ProcessResult result =
        run_command({"--serial", "TVR%04d"},
                    {USB_PROBE, "open", "1-1", "descriptor", "1", "0", "descriptor", "3", "0",
                     "descriptor", "3", "1", "descriptor", "3", "2", "descriptor", "3", "3"});

    ASSERT_EQ(result.status, 0) << result.err;
    // Vendor and product identifiers, release 1.00; no manufacturer string, product string 1,
    // serial number string 2.
    const std::vector<std::uint8_t> device{0x12,
                                           0x01,
                                           0x00,
                                           0x02,
                                           0x00,
                                           0x00,
                                           0x00,
                                           0x40,
                                           TOVARIN_USB_VID & 0xFF,
                                           TOVARIN_USB_VID >> 8,
                                           TOVARIN_USB_PID & 0xFF,
                                           TOVARIN_USB_PID >> 8,
                                           0x00,
                                           0x01,
                                           0x00,
                                           0x01,
                                           0x02,
                                           0x01};
    EXPECT_EQ(result.out,
              "open 1-1: LIBUSB_SUCCESS\n"
              "descriptor 1 0: " +
                  hex_line(device) +
                  "\n"
                  // One language: US English.
                  "descriptor 3 0: 04 03 09 04\n"
                  "descriptor 3 1: " +
                  hex_line(string_descriptor("Tovarin")) +
                  "\n"
                  "descriptor 3 2: " +
                  hex_line(string_descriptor("TVR0001")) +
                  "\n"
                  // A string the board does not have: it stalls the request.
                  "descriptor 3 3: LIBUSB_ERROR_PIPE\n");
}

TEST_F(EmulatedBoard, ABoardWithoutASerialNumberHasNoIndexForIt) {
    const ProcessResult result =
        run_command({}, {USB_PROBE, "open", "1-1", "descriptor", "1", "0", "descriptor", "3", "2"});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out,
                testing::HasSubstr(" 00 01 00 01\ndescriptor 3 2: LIBUSB_ERROR_PIPE\n"));
}

// Without libusb: usbfs's synchronous control transfer, which programs of their own use.
TEST_F(EmulatedBoard, UsbfsControlTransfersReadTheSameSerialNumbers) {
    const ProcessResult result =
        run_command({"--boards", "2", "--board", "1", "--serial", "TVR-A"},
                    {USB_PROBE, "usbfs", "/dev/bus/usb/001/002", "usbfs", "/dev/bus/usb/001/003"});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "usbfs serial TVR-A\nusbfs serial none\n");
}

// Strings are read on endpoint 0, which belongs to no interface: reading them claims nothing,
// and another program can claim the board meanwhile.
TEST_F(EmulatedBoard, ReadingTheSerialNumberClaimsNoInterface) {
    const ProcessResult result = run_command(
        {"--serial", "S1"},
        {USB_PROBE, "open", "1-1", "descriptor", "3", "2", "child", "open,1-1,claim", "claim"});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "open 1-1: LIBUSB_SUCCESS\ndescriptor 3 2: " + hex_line(string_descriptor("S1")) +
                  "\nopen 1-1: LIBUSB_SUCCESS\nclaim: LIBUSB_SUCCESS\n"
                  "claim: LIBUSB_SUCCESS\n");
}

}  // namespace

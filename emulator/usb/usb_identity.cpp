// The board's USB identity: descriptors, strings, standard requests and its udev record.

#include "usb_identity.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "protocol/packet.h"

namespace tovarin_emu {
namespace {

// Builds what a host and udev see of one emulated board from fixed constants, its serial string,
// and a port and device number. The same descriptor bytes serve two readers: control requests get
// one descriptor at a time, cut to the requested length, while the testbed record carries the
// device and configuration descriptors as hex. The record also takes in the udev properties, so
// node name, minor number and serial agree between them. The serial is the one piece of state; the
// constructor does not check it, so it has to satisfy valid_serial or be empty, which drops it
// from descriptors and record alike.
constexpr std::uint16_t VendorId = TOVARIN_USB_VID;
constexpr std::uint16_t ProductId = TOVARIN_USB_PID;
constexpr std::uint16_t DeviceRelease = 0x0100;  // bcdDevice
constexpr std::string_view Product = "Tovarin";

// String descriptor indices; 0 is the table of languages.
constexpr std::uint8_t ProductIndex = 1;
constexpr std::uint8_t SerialIndex = 2;
constexpr std::uint16_t EnglishUs = 0x0409;

constexpr std::uint8_t DescriptorDevice = 1;
constexpr std::uint8_t DescriptorConfiguration = 2;
constexpr std::uint8_t DescriptorString = 3;
constexpr std::uint8_t RequestGetStatus = 0;
constexpr std::uint8_t RequestGetDescriptor = 6;
constexpr std::uint8_t RequestGetConfiguration = 8;
// Direction device-to-host, type standard, recipient device. The whole byte is compared, so a
// request to an interface (0x81) does not match.
constexpr std::uint8_t DeviceToHostStandardDevice = 0x80;

// The usb_device class of character devices, and where a device's minor number lies in it.
constexpr unsigned UsbDeviceMajor = 189;
constexpr unsigned MinorsPerBus = 128;

// Where udev's path_id and usb_id builtins would place and name the device.
constexpr std::string_view ControllerPath = "/devices/pci0000:00/0000:00:14.0/usb1";
// Repeats the PCI address in ControllerPath; the two must change together or ID_PATH and the sysfs
// path name different controllers.
constexpr std::string_view ControllerIdPath = "pci-0000:00:14.0";
constexpr std::string_view InterfaceClasses = ":ff0000:";  // interface 0: vendor class 0xff

// A string descriptor's length byte also counts its two header bytes: 126 characters give 254,
// while 127 would give 256 and no longer fit.
constexpr std::size_t MaxSerialLength = 126;  // (255 - 2) / 2 UTF-16 code units

// USB puts 16-bit fields low byte first, so descriptors list lo before hi: 0x0409 becomes 0x09,
// 0x04.
constexpr std::uint8_t lo(std::uint16_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}
constexpr std::uint8_t hi(std::uint16_t value) {
    return static_cast<std::uint8_t>(value >> 8);
}

// The configuration with interface 0 (vendor class) and its two interrupt endpoints.
// clang-format off
constexpr std::array<std::uint8_t, 9 + 9 + 7 + 7> Configuration{
    9, DescriptorConfiguration, 9 + 9 + 7 + 7, 0x00, 1, 1, 0, 0x80, 50,
    9, 0x04, InterfaceNumber, 0, 2, 0xFF, 0x00, 0x00, 0,
    7, 0x05, EndpointOut, 0x03, lo(MaxPacket), hi(MaxPacket), 1,
    7, 0x05, EndpointIn, 0x03, lo(MaxPacket), hi(MaxPacket), 1,
};
// clang-format on

unsigned minor_number(unsigned device) {
    // Device numbers start at 1 and minors at 0, hence the subtraction: device 5 on bus 1 has
    // minor 4. Device 0 would wrap around, as the arithmetic is unsigned.
    return (BusNumber - 1) * MinorsPerBus + device - 1;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

std::string three_digits(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", value);
    return text;
}

// A string descriptor: its length, its type, then the text in UTF-16LE (ASCII here).
std::vector<std::uint8_t> string_descriptor(std::string_view text) {
    // The seven letters of the product name give 2 + 2 * 7 = 16. The cast would silently wrap for
    // text over MaxSerialLength, so that limit has to hold before a serial gets here.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()),
                                    DescriptorString};
    for (const char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// Explicit ranges keep the test independent of the locale, which isalnum would follow.
bool serial_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::string_view("#+-.:=@_").find(c) != std::string_view::npos;
}

}  // namespace

std::string port_path(unsigned port) {
    return std::to_string(BusNumber) + "-" + std::to_string(port);
}

std::string device_node(unsigned device) {
    return "/dev/bus/usb/" + three_digits(BusNumber) + "/" + three_digits(device);
}

std::string sys_path(unsigned port) {
    return "/sys" + std::string(ControllerPath) + "/" + port_path(port);
}

// Refuses the empty string, although UsbIdentity takes it to mean a board without a serial; a
// caller that allows such boards has to treat that case apart.
bool valid_serial(const std::string& serial) {
    return !serial.empty() && serial.size() <= MaxSerialLength &&
           std::all_of(serial.begin(), serial.end(), serial_character);
}

UsbIdentity::UsbIdentity(std::string serial) : serial_(std::move(serial)) {}

std::array<std::uint8_t, 18> UsbIdentity::device_descriptor() const {
    // Index 0 tells the host that there is no such string, so it has no reason to ask for one that
    // descriptor() would refuse.
    const std::uint8_t serial_index = serial_.empty() ? 0 : SerialIndex;
    // The order and width of the fields are fixed by the USB standard. The bytes 0x00, 0x02 after
    // the type are USB 2.00, and the 0 before ProductIndex says there is no manufacturer string;
    // the version attribute and the vendor naming in the udev data rely on the same facts.
    return {18,
            DescriptorDevice,
            0x00,
            0x02,
            0x00,
            0x00,
            0x00,
            MaxPacket,
            lo(VendorId),
            hi(VendorId),
            lo(ProductId),
            hi(ProductId),
            lo(DeviceRelease),
            hi(DeviceRelease),
            0,
            ProductIndex,
            serial_index,
            1};
}

std::vector<std::uint8_t> UsbIdentity::descriptors() const {
    const std::array<std::uint8_t, 18> device = device_descriptor();
    // 18 + 32 = 50 bytes, sized up front so that both copies write into existing elements.
    std::vector<std::uint8_t> bytes(device.size() + Configuration.size());
    std::copy(device.begin(), device.end(), bytes.begin());
    std::copy(Configuration.begin(), Configuration.end(), bytes.begin() + device.size());
    return bytes;
}

std::optional<std::vector<std::uint8_t>> UsbIdentity::descriptor(std::uint8_t type,
                                                                 std::uint8_t index) const {
    if (type == DescriptorDevice && index == 0) {
        const std::array<std::uint8_t, 18> device = device_descriptor();
        return std::vector<std::uint8_t>(device.begin(), device.end());
    }
    if (type == DescriptorConfiguration && index == 0) {
        return std::vector<std::uint8_t>(Configuration.begin(), Configuration.end());
    }
    // Also catches a device or configuration descriptor asked for with a nonzero index: the board
    // has one of each.
    if (type != DescriptorString) {
        return std::nullopt;
    }
    if (index == 0) {
        return std::vector<std::uint8_t>{4, DescriptorString, lo(EnglishUs), hi(EnglishUs)};
    }
    if (index == ProductIndex) {
        return string_descriptor(Product);
    }
    if (index == SerialIndex && !serial_.empty()) {
        return string_descriptor(serial_);
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> UsbIdentity::answer(const ControlSetup& setup) const {
    std::optional<std::vector<std::uint8_t>> data;
    if (setup.request_type == DeviceToHostStandardDevice) {
        switch (setup.request) {
            // The high byte of value is the descriptor type and the low byte its index: 0x0302
            // asks for string 2, the serial.
            case RequestGetDescriptor:
                // Any language: the board has only the one its table names.
                data = descriptor(hi(setup.value), lo(setup.value));
                break;
            case RequestGetConfiguration:
                // Matches the configuration value in the descriptor. It is constant because no
                // configuration state is kept here.
                data = std::vector<std::uint8_t>{1};
                break;
            case RequestGetStatus:
                data = std::vector<std::uint8_t>{0, 0};  // bus-powered, no remote wake-up
                break;
            default:
                break;
        }
    }
    // A host commonly reads the first 9 bytes of the configuration to learn its total length, 32,
    // then asks again for all of it. A length of 0 yields an empty vector, which is still an
    // answer and not a stall.
    if (data && data->size() > setup.length) {
        data->resize(setup.length);
    }
    return data;
}

std::vector<std::pair<std::string, std::string>> UsbIdentity::udev_properties(
    unsigned port, unsigned device) const {
    const std::string vendor = hex4(VendorId);
    const std::string model(Product);
    const std::string id_path = std::string(ControllerIdPath) + "-usb-0:" + std::to_string(port);
    // path_id's tag: the path with each run of other characters than letters, digits and '-'
    // made one '_'.
    std::string tag;
    // For port 3, pci-0000:00:14.0-usb-0:3 becomes pci-0000_00_14_0-usb-0_3. Replaced characters
    // at the very start would be dropped, since nothing is added while the tag is empty.
    for (const char c : id_path) {
        const bool kept =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
        if (kept) {
            tag += c;
        } else if (!tag.empty() && tag.back() != '_') {
            tag += '_';
        }
    }
    // PRODUCT has no leading zeros, unlike the hex4 fields: release 0x0100 is 100 here and 0100 in
    // ID_REVISION.
    char product[32];
    std::snprintf(product, sizeof product, "%x/%x/%x", static_cast<unsigned>(VendorId),
                  static_cast<unsigned>(ProductId), static_cast<unsigned>(DeviceRelease));

    // The kernel's, then those of udev's usb_id and path_id builtins. With no manufacturer
    // string, usb_id names the vendor by its identifier.
    std::vector<std::pair<std::string, std::string>> properties{
        {"DEVNAME", device_node(device)},
        {"DEVTYPE", "usb_device"},
        {"DRIVER", "usb"},
        {"PRODUCT", product},
        {"TYPE", "0/0/0"},
        {"BUSNUM", three_digits(BusNumber)},
        {"DEVNUM", three_digits(device)},
        {"MAJOR", std::to_string(UsbDeviceMajor)},
        {"MINOR", std::to_string(minor_number(device))},
        {"SUBSYSTEM", "usb"},
        {"ID_VENDOR", vendor},
        {"ID_VENDOR_ENC", vendor},
        {"ID_VENDOR_ID", vendor},
        {"ID_MODEL", model},
        {"ID_MODEL_ENC", model},
        {"ID_MODEL_ID", hex4(ProductId)},
        {"ID_REVISION", hex4(DeviceRelease)},
        {"ID_SERIAL", vendor + "_" + model + (serial_.empty() ? "" : "_" + serial_)},
    };
    // Added between the two lists so that it follows ID_SERIAL directly, keeping the order the
    // header promises.
    if (!serial_.empty()) {
        properties.emplace_back("ID_SERIAL_SHORT", serial_);
    }
    properties.insert(properties.end(), {{"ID_BUS", "usb"},
                                         {"ID_USB_INTERFACES", std::string(InterfaceClasses)},
                                         {"ID_PATH", id_path},
                                         {"ID_PATH_TAG", tag}});
    return properties;
}

std::string UsbIdentity::record(unsigned port, unsigned device) const {
    std::string text = "P: " + std::string(ControllerPath) + "/" + port_path(port) + "\n";
    // Cuts the five characters of /dev/, as the N line is relative to it: bus/usb/001/005 for
    // device 5.
    text += "N: " + device_node(device).substr(5) + "\n";
    for (const auto& [name, value] : udev_properties(port, device)) {
        text += "E: " + name + "=" + value + "\n";
    }
    const std::vector<std::pair<std::string, std::string>> attributes{
        {"busnum", std::to_string(BusNumber)},
        {"devnum", std::to_string(device)},
        {"devpath", std::to_string(port)},
        {"speed", "12"},
        {"version", " 2.00"},
        {"bDeviceClass", "00"},
        {"bMaxPacketSize0", std::to_string(MaxPacket)},
        {"bNumConfigurations", "1"},
        {"bConfigurationValue", "1"},
        {"bNumInterfaces", " 1"},
        {"idVendor", hex4(VendorId)},
        {"idProduct", hex4(ProductId)},
        {"bcdDevice", hex4(DeviceRelease)},
        {"product", std::string(Product)},
    };
    for (const auto& [name, value] : attributes) {
        // Writes a backslash and an n, the record format's escape for the newline that ends a
        // sysfs value, and then the real newline that ends the line.
        text += "A: " + name + "=" + value + "\\n\n";
    }
    if (!serial_.empty()) {
        text += "A: serial=" + serial_ + "\\n\n";
    }
    // Without the kernel's newline: umockdev's removal of the device looks up /sys/dev/char
    // by this attribute's text as it is.
    text += "A: dev=" + std::to_string(UsbDeviceMajor) + ":" +
            std::to_string(minor_number(device)) + "\n";
    // H marks a binary attribute in hex. Each byte must give exactly two digits, so 50 bytes make
    // 100; the unpadded form would shift all that follows.
    text += "H: descriptors=";
    for (const std::uint8_t byte : descriptors()) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    // The first newline ends the H line; the empty line after it would need a second one, so a
    // caller joining records has to account for that.
    return text + "\n";
}

}  // namespace tovarin_emu

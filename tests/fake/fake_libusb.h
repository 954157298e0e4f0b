// Test executables link this in place of libusb-1.0. Every libusb call the tool makes is
// recorded, its result can be scripted, the bus holds a list of devices, and interrupt
// transfers go to a pluggable device.
#pragma once

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace fake_usb {

enum class Call {
    init,
    exit,
    set_debug,
    set_log_cb,
    set_option,
    get_device,
    get_device_descriptor,
    kernel_driver_active,
    detach_kernel_driver,
    claim_interface,
    release_interface,
    close,
    interrupt_transfer,
    get_configuration,
    get_device_list,
    free_device_list,
    get_bus_number,
    get_device_address,
    get_port_numbers,
    open,
    get_string_descriptor,
};

struct CallRecord {
    Call call;
    int argument = 0;  // endpoint, interface, log level or vendor id, where the call has one
    bool operator==(const CallRecord&) const = default;
};

// What a device behind the bus does with a transfer; returns a libusb result code.
class Device {
  public:
    virtual ~Device() = default;
    virtual int out(std::span<const std::uint8_t> data, unsigned int timeout_ms,
                    int& transferred) = 0;
    virtual int in(std::span<std::uint8_t> buffer, unsigned int timeout_ms, int& transferred) = 0;
};

struct TransferResult {
    int code = 0;
    int transferred = 0;
};

// One device on the bus, as libusb lists it.
struct BusDevice {
    std::uint8_t bus = 1;
    std::uint8_t address = 2;
    std::vector<std::uint8_t> ports{1};  // hub ports from the root down; empty: not known
    std::uint16_t vendor = TOVARIN_USB_VID;
    std::uint16_t product = TOVARIN_USB_PID;
    int open_result = 0;       // libusb_open's result, e.g. LIBUSB_ERROR_ACCESS
    Device* device = nullptr;  // takes the transfers of its handles; null: the attached one
    // The USB serial number string, in UTF-16 units as the string descriptor holds them;
    // empty: the descriptor names none (iSerialNumber 0).
    std::u16string serial{};
    int serial_result = 0;  // the string read's result when it fails, e.g. LIBUSB_ERROR_PIPE
};

// At most this many devices on the bus at once.
constexpr std::size_t MaxBusDevices = 32;

struct Script {
    int init_result = 0;
    std::vector<BusDevice> devices{BusDevice{}};  // in libusb's order; one board by default
    bool get_device_null = false;
    int descriptor_result = 0;  // reading the descriptor of a device that is open
    int kernel_driver_active = 0;
    int detach_result = 0;
    int claim_result = 0;
    int release_result = 0;
    int configuration_result = 0;
    // Replaces the result of the n-th interrupt transfer (0-based, both directions counted);
    // the device does not see a transfer whose result is replaced.
    std::map<std::size_t, TransferResult> transfers;
    // Raises this signal while the n-th interrupt transfer (0-based) is in progress, as a
    // Ctrl-C that arrives during it would; the transfer itself still completes.
    std::map<std::size_t, int> signals;
};

void reset();  // a fresh script, no device, no calls recorded; the clock is not touched
Script& script();
void attach(Device* device);  // for every bus device without its own; not owned; null detaches

void record_calls(bool enabled);  // on after reset(); long runs turn it off
const std::vector<CallRecord>& calls();
std::size_t count(Call call);
std::size_t transfers_made();

// Every context, handle and device list handed out is closed again: no leak, no double
// close.
int open_contexts();
int open_handles();
int open_device_lists();
// Calls on a device after its last reference was dropped (list freed, no handle open).
int stale_device_uses();
// The index in Script::devices of every device libusb_open was asked to open, in order.
const std::vector<std::size_t>& open_attempts();

}  // namespace fake_usb

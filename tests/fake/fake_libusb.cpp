// The fake libusb: scripted results, a list of devices on the bus, recorded calls.
#include "fake_libusb.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdarg>
#include <cstring>

#include "virtual_clock.h"

// Implements the libusb entry points against one shared in-memory state, which holds the test's
// script, the recorded calls and the counts of what is open. An entry point records itself first,
// then answers from the script; calls that hand out or take back contexts, handles and lists also
// move the counts. Listing lends out fixed device slots, opening one makes a handle that holds a
// reference to it, and transfers travel through that handle to a scripted result, a pluggable
// device or an empty bus. Tests set the script before the code under test runs, read the counters
// afterwards, and call reset() between runs.
struct libusb_context {
    int id = 0;
};
// The index is the only link between a pointer given to the caller and its script entry and
// counters, so it has to match the slot's position.
struct libusb_device {
    std::size_t index = 0;  // into Script::devices
};
struct libusb_device_handle {
    libusb_device* device = nullptr;
};

namespace fake_usb {
namespace {

struct State {
    Script script;
    Device* device = nullptr;
    bool recording = true;
    std::vector<CallRecord> calls;
    // Numbers the transfers for the script's lookups. It is kept apart from the call records, so
    // the numbering goes on while recording is off.
    std::size_t transfers = 0;
    int contexts = 0;
    int handles = 0;
    int lists = 0;
    int stale_uses = 0;
    // One count per slot: each list entry holds a reference and so does each open handle. Listing
    // a device gives 1, opening it 2, freeing the list with unref 1, and closing the handle 0.
    std::array<int, MaxBusDevices> references{};
    // Open handles per slot, a subset of references; it decides whether a descriptor read gets the
    // scripted result.
    std::array<int, MaxBusDevices> handles_on{};
    std::vector<std::size_t> open_attempts;
};

State& state() {
    static State instance;
    return instance;
}

libusb_context the_context;

// The string descriptor index of a device's serial number.
constexpr std::uint8_t SerialIndex = 3;

std::array<libusb_device, MaxBusDevices> make_device_slots() {
    std::array<libusb_device, MaxBusDevices> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].index = i;
    }
    return slots;
}
// The slots live as long as the program, so a device has the same address in every listing, and a
// stale pointer can still be examined and counted instead of crashing.
std::array<libusb_device, MaxBusDevices> device_slots = make_device_slots();

// What the script says of a device; a device the script no longer lists counts as a
// default one, so that a test that changes the list cannot crash the fake.
const BusDevice& listed(const libusb_device* device) {
    // The result may refer into the script's vector, so it is only good until the device list is
    // changed.
    static const BusDevice gone{};
    const auto& devices = state().script.devices;
    return device->index < devices.size() ? devices[device->index] : gone;
}

// Every call on a device is only valid while someone holds a reference to it.
void use(const libusb_device* device) {
    // A stale use is counted and the call then carries on, which lets the test assert on the total
    // at its end. Calls that take a handle skip this check, since an open handle holds a reference
    // itself.
    if (state().references[device->index] <= 0) {
        ++state().stale_uses;
    }
}

void record(Call call, int argument = 0) {
    if (state().recording) {
        state().calls.push_back({call, argument});
    }
}

// Raises three counters that libusb_close lowers again; a change to one side needs the same change
// on the other.
libusb_device_handle* new_handle(libusb_device* device) {
    ++state().handles;
    ++state().references[device->index];
    ++state().handles_on[device->index];
    return new libusb_device_handle{device};
}

}  // namespace

// The counts of contexts, handles and lists are kept, so something left open still shows after a
// reset. References are cleared, however, so handles and lists should be given back first: closing
// a handle afterwards takes its slot to -1, and the next use after relisting counts as stale.
void reset() {
    state().script = Script{};
    state().device = nullptr;
    state().recording = true;
    state().calls.clear();
    state().transfers = 0;
    state().references.fill(0);
    state().handles_on.fill(0);
    state().stale_uses = 0;
    state().open_attempts.clear();
}

Script& script() {
    return state().script;
}
void attach(Device* device) {
    state().device = device;
}
void record_calls(bool enabled) {
    state().recording = enabled;
}
const std::vector<CallRecord>& calls() {
    return state().calls;
}
// Sees recorded calls only; with recording off the number stands still, unlike transfers_made().
std::size_t count(Call call) {
    return static_cast<std::size_t>(
        std::count_if(state().calls.begin(), state().calls.end(),
                      [call](const CallRecord& r) { return r.call == call; }));
}
std::size_t transfers_made() {
    return state().transfers;
}
int open_contexts() {
    return state().contexts;
}
int open_handles() {
    return state().handles;
}
int open_device_lists() {
    return state().lists;
}
int stale_device_uses() {
    return state().stale_uses;
}
const std::vector<std::size_t>& open_attempts() {
    return state().open_attempts;
}

namespace {

// What the n-th transfer gives: scripted, from the device of its handle (or the attached
// one), or from an empty bus.
int transfer(const libusb_device* target, unsigned char endpoint, unsigned char* data, int length,
             int* transferred, unsigned int timeout, std::size_t index) {
    const auto& scripted = state().script.transfers;
    // A scripted result comes before any device and leaves the virtual clock alone, even when its
    // code is a timeout.
    if (auto it = scripted.find(index); it != scripted.end()) {
        *transferred = it->second.transferred;
        return it->second.code;
    }
    const std::span bytes(data, static_cast<std::size_t>(length));
    const bool inbound = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    // The device named by the bus entry wins; the attached one serves entries that name none.
    Device* device = listed(target).device;
    if (device == nullptr) {
        device = state().device;
    }
    if (device != nullptr) {
        return inbound ? device->in(bytes, timeout, *transferred)
                       : device->out(bytes, timeout, *transferred);
    }
    // With no device at all, a read uses up its whole timeout on the virtual clock and fails with
    // nothing transferred, while a write is accepted in full at once.
    if (inbound) {
        virtual_clock::advance(timeout);
        return LIBUSB_ERROR_TIMEOUT;
    }
    *transferred = length;
    return 0;
}

}  // namespace
}  // namespace fake_usb

using fake_usb::Call;
using fake_usb::record;
using fake_usb::state;

extern "C" {

int libusb_init(libusb_context** ctx) {
    record(Call::init);
    // A scripted failure returns before the count rises, so the caller owes no libusb_exit for it.
    if (state().script.init_result != 0) {
        return state().script.init_result;
    }
    ++state().contexts;
    *ctx = &fake_usb::the_context;
    return 0;
}

void libusb_exit(libusb_context* /*ctx*/) {
    record(Call::exit);
    --state().contexts;
}

void libusb_set_debug(libusb_context* /*ctx*/, int level) {
    record(Call::set_debug, level);
}

void libusb_set_log_cb(libusb_context* /*ctx*/, libusb_log_cb /*cb*/, int mode) {
    record(Call::set_log_cb, mode);
}

int libusb_set_option(libusb_context* /*ctx*/, enum libusb_option option, ...) {
    // The variadic argument is read only for the log level; any other option is recorded with -1.
    int level = -1;
    if (option == LIBUSB_OPTION_LOG_LEVEL) {
        // libusb's own signature ends its named parameters with an enum, which clang warns
        // about; an enum of int range passes like an int on every ABI libusb runs on.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
        va_list args;
        va_start(args, option);
        level = va_arg(args, int);
        va_end(args);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    }
    record(Call::set_option, level);
    return 0;
}

libusb_device* libusb_get_device(libusb_device_handle* handle) {
    record(Call::get_device);
    // Adds no reference, so the pointer is good only while the handle or a list keeps the device
    // alive.
    return state().script.get_device_null ? nullptr : handle->device;
}

int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* descriptor) {
    record(Call::get_device_descriptor);
    fake_usb::use(dev);
    const fake_usb::BusDevice& listed = fake_usb::listed(dev);
    *descriptor = libusb_device_descriptor{};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->idVendor = listed.vendor;
    descriptor->idProduct = listed.product;
    descriptor->iSerialNumber = listed.serial.empty() ? 0 : fake_usb::SerialIndex;
    descriptor->bNumConfigurations = 1;
    // The scripted result applies only while the device has an open handle, so a scan over
    // unopened devices still succeeds. The descriptor is filled in either way.
    return state().handles_on[dev->index] > 0 ? state().script.descriptor_result : 0;
}

int libusb_kernel_driver_active(libusb_device_handle* /*handle*/, int interface_number) {
    record(Call::kernel_driver_active, interface_number);
    // Comes straight from the script, so a successful detach does not change the answer.
    return state().script.kernel_driver_active;
}

int libusb_detach_kernel_driver(libusb_device_handle* /*handle*/, int interface_number) {
    record(Call::detach_kernel_driver, interface_number);
    return state().script.detach_result;
}

int libusb_claim_interface(libusb_device_handle* /*handle*/, int interface_number) {
    record(Call::claim_interface, interface_number);
    return state().script.claim_result;
}

int libusb_release_interface(libusb_device_handle* /*handle*/, int interface_number) {
    record(Call::release_interface, interface_number);
    return state().script.release_result;
}

void libusb_close(libusb_device_handle* handle) {
    record(Call::close);
    --state().handles;
    // The handle is still needed to find its slot here, so it is deleted last.
    --state().references[handle->device->index];
    --state().handles_on[handle->device->index];
    delete handle;
}

int libusb_interrupt_transfer(libusb_device_handle* handle, unsigned char endpoint,
                              unsigned char* data, int length, int* transferred,
                              unsigned int timeout) {
    record(Call::interrupt_transfer, endpoint);
    // Takes the number before raising the counter, so the first transfer is 0. The same number
    // selects both the signal and the scripted result.
    const std::size_t index = state().transfers++;
    *transferred = 0;
    const auto& signals = state().script.signals;
    if (auto it = signals.find(index); it != signals.end()) {
        // raise() returns only after a handler has run, so whatever the handler sets is already
        // visible when the transfer gives its result.
        std::raise(it->second);
    }
    return fake_usb::transfer(handle->device, endpoint, data, length, transferred, timeout, index);
}

int libusb_get_configuration(libusb_device_handle* /*handle*/, int* config) {
    record(Call::get_configuration);
    // Only negative values count as failure; anything else reports configuration 1.
    if (state().script.configuration_result < 0) {
        return state().script.configuration_result;
    }
    *config = 1;
    return 0;
}

ssize_t libusb_get_device_list(libusb_context* /*ctx*/, libusb_device*** list) {
    record(Call::get_device_list);
    // Entries beyond the 32 slots are left out, as no slot or counter exists for them. An empty
    // bus still yields an allocated list, holding just the closing null, that has to be freed.
    const std::size_t count = std::min(state().script.devices.size(), fake_usb::MaxBusDevices);
    *list = new libusb_device*[count + 1];
    for (std::size_t i = 0; i < count; ++i) {
        (*list)[i] = &fake_usb::device_slots[i];
        ++state().references[i];
    }
    (*list)[count] = nullptr;
    ++state().lists;
    return static_cast<ssize_t>(count);
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
    record(Call::free_device_list);
    if (list == nullptr) {
        return;
    }
    // Walks to the closing null, as the list carries no length. With unref_devices 0 the
    // references stay, and later calls on those devices are not stale.
    for (libusb_device** device = list; unref_devices != 0 && *device != nullptr; ++device) {
        --state().references[(*device)->index];
    }
    --state().lists;
    delete[] list;
}

uint8_t libusb_get_bus_number(libusb_device* dev) {
    record(Call::get_bus_number);
    fake_usb::use(dev);
    return fake_usb::listed(dev).bus;
}

uint8_t libusb_get_device_address(libusb_device* dev) {
    record(Call::get_device_address);
    fake_usb::use(dev);
    return fake_usb::listed(dev).address;
}

// As libusb does it: filled from the end of the array, then moved to its front, so that
// the entries past the path keep what they held.
int libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len) {
    record(Call::get_port_numbers);
    fake_usb::use(dev);
    const std::vector<std::uint8_t>& ports = fake_usb::listed(dev).ports;
    if (port_numbers_len <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const auto length = static_cast<std::size_t>(port_numbers_len);
    if (ports.size() > length) {
        return LIBUSB_ERROR_OVERFLOW;
    }
    // With ports {1, 4} and room for 7, the path lands in entries 5 and 6 and is then moved to 0
    // and 1. Entries 2 to 4 are untouched, while 5 and 6 still hold 1 and 4.
    std::copy(ports.begin(), ports.end(), port_numbers + (length - ports.size()));
    // The two ranges can overlap, as with 3 ports in an array of 4, hence memmove.
    std::memmove(port_numbers, port_numbers + (length - ports.size()), ports.size());
    return static_cast<int>(ports.size());
}

// As libusb converts the descriptor: one character per UTF-16 unit, '?' for one that is not
// ASCII, at most length - 1 of them and a zero.
int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t desc_index,
                                       unsigned char* data, int length) {
    record(Call::get_string_descriptor, desc_index);
    const fake_usb::BusDevice& listed = fake_usb::listed(handle->device);
    if (desc_index != fake_usb::SerialIndex || listed.serial.empty()) {
        return LIBUSB_ERROR_PIPE;  // a stall, as a device answers an index it lacks
    }
    if (listed.serial_result < 0) {
        return listed.serial_result;
    }
    if (length <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    int written = 0;
    for (const char16_t unit : listed.serial) {
        // Keeps a place for the zero: a length of 4 turns "ABCDE" into "ABC" and returns 3, and a
        // length of 1 writes only the zero and returns 0.
        if (written >= length - 1) {
            break;
        }
        data[written++] = unit < 0x80 ? static_cast<unsigned char>(unit) : '?';
    }
    data[written] = 0;
    return written;
}

int libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    record(Call::open);
    fake_usb::use(dev);
    // Noted before the scripted result is looked at, so refused opens are listed too. On refusal
    // the caller's handle is left unwritten and no count moves.
    state().open_attempts.push_back(dev->index);
    if (const int result = fake_usb::listed(dev).open_result; result != 0) {
        return result;
    }
    *handle = fake_usb::new_handle(dev);
    return 0;
}

}  // extern "C"

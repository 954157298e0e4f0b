// The fake libusb: recorded calls, scripted results, a pluggable device.
#include "fake_libusb.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>

#include "virtual_clock.h"

struct libusb_context {
    int id = 0;
};
struct libusb_device {
    int id = 0;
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
    std::size_t transfers = 0;
    int contexts = 0;
    int handles = 0;
};

State& state() {
    static State instance;
    return instance;
}

libusb_context the_context;
libusb_device the_device;
libusb_device* listed_device[] = {&the_device, nullptr};
libusb_device* no_device[] = {nullptr};

void record(Call call, int argument = 0) {
    if (state().recording) {
        state().calls.push_back({call, argument});
    }
}

libusb_device_handle* new_handle() {
    ++state().handles;
    return new libusb_device_handle{&the_device};
}

}  // namespace

void reset() {
    state().script = Script{};
    state().device = nullptr;
    state().recording = true;
    state().calls.clear();
    state().transfers = 0;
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

namespace {

// What the n-th transfer gives: scripted, from the device, or from an empty bus.
int transfer(unsigned char endpoint, unsigned char* data, int length, int* transferred,
             unsigned int timeout, std::size_t index) {
    const auto& scripted = state().script.transfers;
    if (auto it = scripted.find(index); it != scripted.end()) {
        *transferred = it->second.transferred;
        return it->second.code;
    }
    const std::span bytes(data, static_cast<std::size_t>(length));
    const bool inbound = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
    if (state().device != nullptr) {
        return inbound ? state().device->in(bytes, timeout, *transferred)
                       : state().device->out(bytes, timeout, *transferred);
    }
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

int libusb_set_option(libusb_context* /*ctx*/, enum libusb_option option, ...) {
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

libusb_device_handle* libusb_open_device_with_vid_pid(libusb_context* /*ctx*/, uint16_t vendor_id,
                                                      uint16_t /*product_id*/) {
    record(Call::open_device_with_vid_pid, vendor_id);
    const auto& s = state().script;
    if (!s.device_present || s.open_error != 0) {
        return nullptr;
    }
    return fake_usb::new_handle();
}

libusb_device* libusb_get_device(libusb_device_handle* handle) {
    record(Call::get_device);
    return state().script.get_device_null ? nullptr : handle->device;
}

int libusb_get_device_descriptor(libusb_device* /*dev*/, libusb_device_descriptor* descriptor) {
    record(Call::get_device_descriptor);
    *descriptor = libusb_device_descriptor{};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->idVendor = TOVARIN_USB_VID;
    descriptor->idProduct = TOVARIN_USB_PID;
    descriptor->bNumConfigurations = 1;
    return state().script.descriptor_result;
}

int libusb_kernel_driver_active(libusb_device_handle* /*handle*/, int interface_number) {
    record(Call::kernel_driver_active, interface_number);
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
    delete handle;
}

int libusb_interrupt_transfer(libusb_device_handle* /*handle*/, unsigned char endpoint,
                              unsigned char* data, int length, int* transferred,
                              unsigned int timeout) {
    record(Call::interrupt_transfer, endpoint);
    const std::size_t index = state().transfers++;
    *transferred = 0;
    const auto& signals = state().script.signals;
    if (auto it = signals.find(index); it != signals.end()) {
        std::raise(it->second);
    }
    return fake_usb::transfer(endpoint, data, length, transferred, timeout, index);
}

int libusb_get_configuration(libusb_device_handle* /*handle*/, int* config) {
    record(Call::get_configuration);
    if (state().script.configuration_result < 0) {
        return state().script.configuration_result;
    }
    *config = 1;
    return 0;
}

ssize_t libusb_get_device_list(libusb_context* /*ctx*/, libusb_device*** list) {
    record(Call::get_device_list);
    const bool listed = state().script.device_present || state().script.open_error != 0;
    *list = listed ? fake_usb::listed_device : fake_usb::no_device;
    return listed ? 1 : 0;
}

void libusb_free_device_list(libusb_device** /*list*/, int /*unref_devices*/) {
    record(Call::free_device_list);
}

uint8_t libusb_get_bus_number(libusb_device* /*dev*/) {
    record(Call::get_bus_number);
    return state().script.bus_number;
}

uint8_t libusb_get_device_address(libusb_device* /*dev*/) {
    record(Call::get_device_address);
    return state().script.device_address;
}

int libusb_open(libusb_device* /*dev*/, libusb_device_handle** handle) {
    record(Call::open);
    if (state().script.open_error != 0) {
        return state().script.open_error;
    }
    *handle = fake_usb::new_handle();
    return 0;
}

}  // extern "C"

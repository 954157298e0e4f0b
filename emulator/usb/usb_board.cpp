#include "usb_board.h"

// <linux/ioctl.h> first: the usbdevfs request numbers must be constant expressions.
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string_view>
#include <thread>

#include "glib_ptr.h"

namespace tovarin_emu {
namespace {

constexpr std::uint8_t EndpointOut = 0x02;
constexpr std::uint8_t EndpointIn = 0x81;
constexpr std::uint16_t MaxPacket = 64;
constexpr std::uint32_t Interface = 0;
constexpr std::string_view KernelDriverName = "tovarin_kernel";

constexpr std::uint16_t VendorId = TOVARIN_USB_VID;
constexpr std::uint16_t ProductId = TOVARIN_USB_PID;

constexpr std::uint8_t lo(std::uint16_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}
constexpr std::uint8_t hi(std::uint16_t value) {
    return static_cast<std::uint8_t>(value >> 8);
}

// Device, configuration, interface 0 (vendor class) and its two interrupt endpoints.
// clang-format off
constexpr std::array<std::uint8_t, 18 + 9 + 9 + 7 + 7> Descriptors{
    18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, MaxPacket,
        lo(VendorId), hi(VendorId), lo(ProductId), hi(ProductId), 0x00, 0x01, 0, 0, 0, 1,
    9, 0x02, 9 + 9 + 7 + 7, 0x00, 1, 1, 0, 0x80, 50,
    9, 0x04, Interface, 0, 2, 0xFF, 0x00, 0x00, 0,
    7, 0x05, EndpointOut, 0x03, lo(MaxPacket), hi(MaxPacket), 1,
    7, 0x05, EndpointIn, 0x03, lo(MaxPacket), hi(MaxPacket), 1,
};
// clang-format on

std::string device_description() {
    char ids[64];
    std::snprintf(ids, sizeof ids, "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", VendorId,
                  ProductId);
    std::string hex;
    for (const std::uint8_t byte : Descriptors) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return std::string(
               "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
               "N: bus/usb/001/002\n"
               "E: SUBSYSTEM=usb\n"
               "E: DEVTYPE=usb_device\n"
               "E: DRIVER=usb\n"
               "E: BUSNUM=001\n"
               "E: DEVNUM=002\n"
               "E: DEVNAME=/dev/bus/usb/001/002\n"
               "A: busnum=1\\n\n"
               "A: devnum=2\\n\n"
               "A: speed=12\\n\n"
               "A: bConfigurationValue=1\\n\n"
               "A: product=Tovarin\\n\n") +
           ids + "H: descriptors=" + hex + "\n";
}

// A whole-millisecond monotonic clock for the model, from the emulator's start.
std::uint64_t now_ms() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

// libusb polls the device node, a plain file on the testbed, which is always ready; while
// an IN urb waits for a reply that has not come, it would spin on empty reaps for its whole
// timeout. Holding an empty reap back this long stops the spin and costs a timeout at most
// this much precision.
constexpr auto EmptyReapPause = std::chrono::milliseconds(1);

template <typename T>
std::span<std::uint8_t> bytes_of(T& object) {
    return {reinterpret_cast<std::uint8_t*>(&object), sizeof object};
}
template <typename T>
std::span<const std::uint8_t> const_bytes_of(const T& object) {
    return {reinterpret_cast<const std::uint8_t*>(&object), sizeof object};
}

}  // namespace

UsbBoard::UsbBoard(Board& board)
    : board_(board), driver_bound_(board.faults().kernel_driver_bound) {
    now_ms();  // starts the clock
}

bool UsbBoard::add_to(UMockdevTestbed* testbed, std::string& error) {
    GErrorPtr failure;
    if (!umockdev_testbed_add_from_string(testbed, device_description().c_str(),
                                          GErrorOut(failure))) {
        error = failure ? failure->message : "umockdev refused the device";
        return false;
    }
    return true;
}

UsbBoard::Result UsbBoard::ioctl(Client& client, unsigned long request, IoctlMemory& memory) {
    std::unique_lock held(mutex_);
    const Result result = dispatch(request, memory, client, held);
    if (memory.fell_back()) {
        client.pid = 0;
    }
    return result;
}

UsbBoard::Result UsbBoard::dispatch(unsigned long request, IoctlMemory& memory, Client& client,
                                    std::unique_lock<std::mutex>& held) {
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            const std::uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                       USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            return memory.write_arg(0, const_bytes_of(caps)) ? Ok : Fail(EFAULT);
        }
        case USBDEVFS_CLAIMINTERFACE:
            return claim(memory, client);
        case USBDEVFS_RELEASEINTERFACE:
            return release(memory, client);
        case USBDEVFS_GETDRIVER:
            return get_driver(memory, client);
        case USBDEVFS_IOCTL:
            return driver_ioctl(memory, client);
        case USBDEVFS_DISCONNECT_CLAIM:
            return disconnect_claim(memory, client);
        case USBDEVFS_SUBMITURB:
            return submit(memory, client);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return reap(memory, client, held);
        case USBDEVFS_DISCARDURB:
            return discard(memory, client);
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            return board_.present() ? Ok : Fail(ENODEV);
        default:
            return Fail(ENOTTY);
    }
}

namespace {
// The claim rules shared by the claim ioctls and by the implicit claim of a submit.
int claim_error(const Board& board, bool driver_bound, std::uint32_t interface) {
    if (!board.present()) {
        return ENODEV;
    }
    if (interface != Interface) {
        return ENOENT;
    }
    if (board.faults().refuse_claim || driver_bound) {
        return EBUSY;
    }
    return 0;
}
}  // namespace

UsbBoard::Result UsbBoard::claim(IoctlMemory& memory, Client& client) {
    std::uint32_t interface = 0;
    if (!memory.read_arg(bytes_of(interface))) {
        return Fail(EFAULT);
    }
    if (const int error = claim_error(board_, driver_bound_, interface); error != 0) {
        return Fail(error);
    }
    client.claimed = true;
    return Ok;
}

UsbBoard::Result UsbBoard::release(IoctlMemory& memory, Client& client) {
    std::uint32_t interface = 0;
    if (!memory.read_arg(bytes_of(interface))) {
        return Fail(EFAULT);
    }
    if (!board_.present()) {
        return Fail(ENODEV);
    }
    if (interface != Interface || !client.claimed) {
        return Fail(EINVAL);
    }
    client.claimed = false;
    return Ok;
}

UsbBoard::Result UsbBoard::get_driver(IoctlMemory& memory, const Client& client) {
    usbdevfs_getdriver query{};
    if (!memory.read_arg(bytes_of(query))) {
        return Fail(EFAULT);
    }
    if (!board_.present()) {
        return Fail(ENODEV);
    }
    if (query.interface != Interface) {
        return Fail(EINVAL);
    }
    std::string_view driver;
    if (driver_bound_) {
        driver = KernelDriverName;
    } else if (client.claimed) {
        driver = "usbfs";
    } else {
        return Fail(ENODATA);
    }
    std::array<std::uint8_t, sizeof query.driver> name{};
    std::copy(driver.begin(), driver.end(), name.begin());
    return memory.write_arg(offsetof(usbdevfs_getdriver, driver), {name.data(), driver.size() + 1})
               ? Ok
               : Fail(EFAULT);
}

UsbBoard::Result UsbBoard::driver_ioctl(IoctlMemory& memory, const Client& client) {
    usbdevfs_ioctl command{};
    if (!memory.read_arg(bytes_of(command))) {
        return Fail(EFAULT);
    }
    if (!board_.present()) {
        return Fail(ENODEV);
    }
    if (command.ifno != static_cast<int>(Interface)) {
        return Fail(EINVAL);
    }
    switch (static_cast<unsigned long>(command.ioctl_code)) {
        case USBDEVFS_DISCONNECT:
            if (!driver_bound_) {
                return Fail(ENODATA);
            }
            driver_bound_ = false;
            ++detaches_;
            return Ok;
        case USBDEVFS_CONNECT:
            if (client.claimed) {
                return Fail(EBUSY);
            }
            // Only a board that came with a kernel driver gets one back.
            driver_bound_ = board_.faults().kernel_driver_bound;
            return Ok;
        default:
            return Fail(ENOTTY);
    }
}

UsbBoard::Result UsbBoard::disconnect_claim(IoctlMemory& memory, Client& client) {
    usbdevfs_disconnect_claim request{};
    if (!memory.read_arg(bytes_of(request))) {
        return Fail(EFAULT);
    }
    if (driver_bound_ && board_.present() && request.interface == Interface) {
        const std::string_view named(request.driver,
                                     strnlen(request.driver, sizeof request.driver));
        const bool same = named == KernelDriverName;
        bool detach = true;
        if ((request.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0) {
            detach = same;
        } else if ((request.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0) {
            detach = !same;
        }
        if (detach) {
            driver_bound_ = false;
            ++detaches_;
        }
    }
    if (const int error = claim_error(board_, driver_bound_, request.interface); error != 0) {
        return Fail(error);
    }
    client.claimed = true;
    return Ok;
}

UsbBoard::Result UsbBoard::submit(IoctlMemory& memory, Client& client) {
    usbdevfs_urb request{};
    if (!memory.read_arg(bytes_of(request))) {
        return Fail(EFAULT);
    }
    if (!board_.present()) {
        return Fail(ENODEV);
    }
    if (request.type != USBDEVFS_URB_TYPE_INTERRUPT && request.type != USBDEVFS_URB_TYPE_BULK) {
        return Fail(EINVAL);
    }
    if (request.endpoint != EndpointOut && request.endpoint != EndpointIn) {
        return Fail(ENOENT);
    }
    // One packet per transfer: the tool never sends or expects more.
    if (request.buffer_length < 0 || request.buffer_length > MaxPacket) {
        return Fail(EINVAL);
    }
    if (!client.claimed) {
        // usbfs claims the interface for a process that uses it without claiming it.
        if (const int error = claim_error(board_, driver_bound_, Interface); error != 0) {
            return Fail(error);
        }
        client.claimed = true;
    }

    Urb urb;
    urb.address = memory.arg_value();
    urb.buffer = reinterpret_cast<std::uintptr_t>(request.buffer);
    urb.buffer_length = static_cast<std::uint32_t>(request.buffer_length);
    urb.endpoint = request.endpoint;

    if (urb.endpoint == EndpointIn) {
        client.flying.push_back(urb);
        complete_in_urbs(client);
        return Ok;
    }

    std::array<std::uint8_t, MaxPacket> packet{};
    const std::span<std::uint8_t> sent(packet.data(), urb.buffer_length);
    if (!memory.read_pointee(offsetof(usbdevfs_urb, buffer), urb.buffer, sent)) {
        return Fail(EFAULT);
    }
    if (!board_.receive(sent, now_ms())) {
        return Fail(ENODEV);
    }
    urb.actual_length = urb.buffer_length;
    client.done.push_back(urb);
    if (board_.present()) {
        complete_in_urbs(client);
    } else {
        fail_urbs(client);
    }
    return Ok;
}

void UsbBoard::complete_in_urbs(Client& client) {
    while (!client.flying.empty() && board_.reply_pending()) {
        const std::optional<Reply> reply = board_.take_reply();
        if (!reply) {
            break;
        }
        Urb urb = client.flying.front();
        client.flying.pop_front();
        const std::uint32_t length = std::min<std::uint32_t>(reply->length, PacketBytes);
        urb.actual_length = std::min(length, urb.buffer_length);
        urb.status = length > urb.buffer_length ? -EOVERFLOW : 0;
        std::copy_n(reply->bytes.begin(), urb.actual_length, urb.data.begin());
        client.done.push_back(urb);
    }
}

void UsbBoard::fail_urbs(Client& client) {
    for (Urb& urb : client.flying) {
        urb.status = -ESHUTDOWN;
        urb.actual_length = 0;
        client.done.push_back(urb);
    }
    client.flying.clear();
}

UsbBoard::Result UsbBoard::reap(IoctlMemory& memory, Client& client,
                                std::unique_lock<std::mutex>& held) {
    if (client.done.empty() && !client.flying.empty()) {
        held.unlock();
        std::this_thread::sleep_for(EmptyReapPause);
        held.lock();
        complete_in_urbs(client);
    }
    if (client.done.empty()) {
        return Fail(board_.present() ? EAGAIN : ENODEV);
    }
    const Urb urb = client.done.front();
    client.done.pop_front();

    const std::int32_t error_count = 0;
    const std::array<ClientWrite, 3> fields{{
        {urb.address + offsetof(usbdevfs_urb, status), const_bytes_of(urb.status)},
        {urb.address + offsetof(usbdevfs_urb, actual_length), const_bytes_of(urb.actual_length)},
        {urb.address + offsetof(usbdevfs_urb, error_count), const_bytes_of(error_count)},
    }};
    const std::span<const std::uint8_t> received =
        urb.endpoint == EndpointIn
            ? std::span<const std::uint8_t>(urb.data.data(), urb.actual_length)
            : std::span<const std::uint8_t>();
    if (!memory.reap({.urb_address = urb.address,
                      .urb_size = sizeof(usbdevfs_urb),
                      .urb_fields = fields,
                      .buffer_field_offset = offsetof(usbdevfs_urb, buffer),
                      .buffer_address = urb.buffer,
                      .buffer_bytes = received})) {
        return Fail(EFAULT);
    }
    return Ok;
}

UsbBoard::Result UsbBoard::discard(IoctlMemory& memory, Client& client) {
    const std::uint64_t address = memory.arg_value();
    const auto it = std::find_if(client.flying.begin(), client.flying.end(),
                                 [&](const Urb& urb) { return urb.address == address; });
    if (it == client.flying.end()) {
        return Fail(EINVAL);  // already complete: libusb then simply reaps it
    }
    Urb urb = *it;
    client.flying.erase(it);
    urb.status = -ENOENT;
    urb.actual_length = 0;
    client.done.push_back(urb);
    return Ok;
}

}  // namespace tovarin_emu

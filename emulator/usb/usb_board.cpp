// The board as a USB device: sysfs entry, descriptors and the usbdevfs ioctls of its node.

#include "usb_board.h"

// <linux/ioctl.h> first: the usbdevfs request numbers must be constant expressions.
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarin_emu {
namespace {

constexpr std::string_view KernelDriverName = "tovarin_kernel";

// The largest data stage of a control transfer that usbfs takes.
constexpr std::size_t MaxControlData = 4096;
constexpr std::size_t SetupBytes = 8;
constexpr std::uint8_t DirectionIn = 0x80;

// A whole-millisecond monotonic clock for the model, from the emulator's start.
std::uint64_t now_ms() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

// libusb polls the device node, a plain file on the testbed, which is always ready; while a
// transfer waits for a reply that has not come, it would spin on empty reaps for its whole
// timeout. Holding an empty reap back this long stops the spin and costs a timeout at most
// this much precision.
constexpr auto EmptyReapPause = std::chrono::milliseconds(1);
// A reap while a transfer is due at a known time (the pace of --frame-us) is held until then,
// up to this long, rather than answered empty every EmptyReapPause: a paced board would
// otherwise have the client reap several times per packet, at a cost in CPU that a real
// board's kernel, which wakes the poll only on a completion, does not have. The bound keeps
// a slow pace's wait within the precision of a transfer's time-out.
constexpr auto LongestDueReapHold = std::chrono::milliseconds(10);

// How long a claim of an interface that another node holds waits for that node's closing to
// show, and how often it looks.
constexpr auto ClosingGrace = std::chrono::milliseconds(100);
constexpr auto ClosingPoll = std::chrono::milliseconds(1);

// The client memory that a pointer at `offset` of `parent` points to, `size` bytes of it,
// fetched from the client; written back when the ioctl completes if changed. Null for a null
// pointer or when the client cannot be reached.
GObjectPtr<UMockdevIoctlData> resolve(UMockdevIoctlData* parent, std::size_t offset,
                                      std::size_t size) {
    if (parent == nullptr || size == 0) {
        return nullptr;
    }
    GObjectPtr<UMockdevIoctlData> data(umockdev_ioctl_data_resolve(parent, offset, size, nullptr));
    if (data && static_cast<std::size_t>(data->data_len) < size) {
        return nullptr;
    }
    return data;
}

template <typename T>
bool read_struct(UMockdevIoctlData* data, T& out) {
    if (data == nullptr || static_cast<std::size_t>(data->data_len) < sizeof out) {
        return false;
    }
    std::memcpy(&out, data->data, sizeof out);
    return true;
}

template <typename T>
void write_field(UMockdevIoctlData* data, std::size_t offset, const T& value) {
    std::memcpy(data->data + offset, &value, sizeof value);
}

// The argument itself, for the ioctls that pass a number rather than a pointer.
std::uint64_t argument_value(UMockdevIoctlData* arg) {
    std::uint64_t value = 0;
    std::memcpy(&value, arg->data,
                std::min(sizeof value, static_cast<std::size_t>(std::max(arg->data_len, 0))));
    return value;
}

}  // namespace

UsbBoard::UsbBoard(Board& board, unsigned number, std::chrono::microseconds frame,
                   std::string serial)
    : board_(board),
      number_(number),
      port_(port_path(number)),
      identity_(std::move(serial)),
      frame_(frame),
      driver_bound_(board.faults().kernel_driver_bound) {
    now_ms();  // starts the clock
    handler_.reset(umockdev_ioctl_base_new());
    g_signal_connect(handler_.get(), "client-connected", G_CALLBACK(on_client_connected), this);
    g_signal_connect(handler_.get(), "handle-ioctl", G_CALLBACK(on_ioctl), this);
    completions_ = std::thread([this] { serve_waiting(); });
}

UsbBoard::~UsbBoard() {
    stop();
    if (handler_) {
        g_signal_handlers_disconnect_by_data(handler_.get(), this);
    }
    for (auto& [ioctl_client, client] : clients_) {
        g_object_unref(ioctl_client);
    }
}

void UsbBoard::stop() {
    {
        const std::lock_guard held(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (completions_.joinable()) {
        completions_.join();
    }
}

std::string UsbBoard::node() {
    const std::lock_guard held(mutex_);
    return node_;
}

void UsbBoard::plugged(unsigned device) {
    const std::lock_guard held(mutex_);
    if (generation_ != 0) {
        board_.power_up();
    }
    ++generation_;
    node_ = device_node(device);
    plugged_ = true;
    owner_ = nullptr;
    // A device enumerated anew gets its kernel driver bound again.
    driver_bound_ = board_.faults().kernel_driver_bound;
    last_out_ = {};
    last_in_ = {};
    reply_since_ = {};
}

void UsbBoard::pulled() {
    const std::lock_guard held(mutex_);
    if (!plugged_) {
        return;
    }
    plugged_ = false;
    owner_ = nullptr;
    fail_urbs();
}

bool UsbBoard::answering() {
    const std::lock_guard held(mutex_);
    return plugged_ && board_.present();
}

void UsbBoard::on_leaving(std::function<void()> callback) {
    const std::lock_guard held(mutex_);
    on_leaving_ = std::move(callback);
}

bool UsbBoard::live(const Client& client) const {
    return plugged_ && board_.present() && client.generation == generation_;
}

// ---- Clients ----------------------------------------------------------------------------

void UsbBoard::on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* ioctl_client,
                                   gpointer self_pointer) {
    auto& self = *static_cast<UsbBoard*>(self_pointer);
    const std::lock_guard held(self.mutex_);
    self.forget_closed_clients();
    g_object_ref(ioctl_client);
    Client& client = self.clients_[ioctl_client];
    client.ioctl_client = ioctl_client;
    // A node opened just before its device left, and connected only now, stays dead.
    const bool current =
        self.plugged_ && self.node_ == umockdev_ioctl_client_get_devnode(ioctl_client);
    client.generation = current ? self.generation_ : 0;
}

// umockdev notices a closed node when it next reads from it, and says so only through the
// client's "connected" property.
void UsbBoard::forget_closed_clients() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& client = it->second;
        if (client.waiting != Client::Waiting::nothing ||
            umockdev_ioctl_client_get_connected(client.ioctl_client)) {
            ++it;
            continue;
        }
        if (owner_ == &client) {
            owner_ = nullptr;
        }
        g_object_unref(client.ioctl_client);
        it = clients_.erase(it);
    }
}

gboolean UsbBoard::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* ioctl_client,
                            gpointer self_pointer) {
    auto& self = *static_cast<UsbBoard*>(self_pointer);
    Result result;
    {
        std::unique_lock held(self.mutex_);
        const auto found = self.clients_.find(ioctl_client);
        if (found == self.clients_.end()) {
            result = Fail(EBADF);
        } else {
            result = self.dispatch(umockdev_ioctl_client_get_request(ioctl_client),
                                   umockdev_ioctl_client_get_arg(ioctl_client), found->second);
        }
        if (result.deferred) {
            held.unlock();
            self.wake_.notify_all();
            return TRUE;
        }
    }
    umockdev_ioctl_client_complete(ioctl_client, result.value, result.error);
    return TRUE;
}

// ---- The ioctls -------------------------------------------------------------------------

UsbBoard::Result UsbBoard::dispatch(unsigned long request, UMockdevIoctlData* arg, Client& client) {
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            const DataPtr caps = resolve(arg, 0, sizeof(std::uint32_t));
            if (!caps) {
                return Fail(EFAULT);
            }
            write_field(caps.get(), 0,
                        std::uint32_t{USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                      USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                      USBDEVFS_CAP_REAP_AFTER_DISCONNECT});
            return Ok;
        }
        case USBDEVFS_CLAIMINTERFACE:
            return claim(arg, client);
        case USBDEVFS_RELEASEINTERFACE:
            return release(arg, client);
        case USBDEVFS_GETDRIVER:
            return get_driver(arg, client);
        case USBDEVFS_IOCTL:
            return driver_ioctl(arg, client);
        case USBDEVFS_DISCONNECT_CLAIM:
            return disconnect_claim(arg, client);
        case USBDEVFS_SUBMITURB:
            return submit(arg, client);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return reap(arg, client);
        case USBDEVFS_DISCARDURB:
            return discard(arg, client);
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            return live(client) ? Ok : Fail(ENODEV);
        case USBDEVFS_CONTROL:
            return control(arg, client);
        default:
            return Fail(ENOTTY);
    }
}

// The claim rules shared by the claim ioctls and by the implicit claim of a submit. As in
// usbfs, one open node holds the interface until it releases it or is closed.
int UsbBoard::claim_error(std::uint32_t interface, const Client& client) const {
    if (!live(client)) {
        return ENODEV;
    }
    if (interface != InterfaceNumber) {
        return ENOENT;
    }
    if (board_.faults().refuse_claim || driver_bound_ || (owner_ != nullptr && owner_ != &client)) {
        return EBUSY;
    }
    return 0;
}

UsbBoard::Result UsbBoard::claim(UMockdevIoctlData* arg, Client& client) {
    std::uint32_t interface = 0;
    if (!read_struct(resolve(arg, 0, sizeof interface).get(), interface)) {
        return Fail(EFAULT);
    }
    forget_closed_clients();
    const int error = claim_error(interface, client);
    if (error == EBUSY && owner_ != nullptr && owner_ != &client) {
        // The holder may have closed its node a moment ago, which the kernel would have
        // seen at once: wait a little for umockdev to notice.
        client.waiting = Client::Waiting::claim;
        client.waiting_until = Clock::now() + ClosingGrace;
        return Deferred;
    }
    if (error != 0) {
        return Fail(error);
    }
    owner_ = &client;
    return Ok;
}

UsbBoard::Result UsbBoard::release(UMockdevIoctlData* arg, Client& client) {
    std::uint32_t interface = 0;
    if (!read_struct(resolve(arg, 0, sizeof interface).get(), interface)) {
        return Fail(EFAULT);
    }
    if (!live(client)) {
        return Fail(ENODEV);
    }
    if (interface != InterfaceNumber || owner_ != &client) {
        return Fail(EINVAL);
    }
    owner_ = nullptr;
    ++releases_;
    return Ok;
}

UsbBoard::Result UsbBoard::get_driver(UMockdevIoctlData* arg, const Client& client) {
    const DataPtr data = resolve(arg, 0, sizeof(usbdevfs_getdriver));
    usbdevfs_getdriver query{};
    if (!read_struct(data.get(), query)) {
        return Fail(EFAULT);
    }
    if (!live(client)) {
        return Fail(ENODEV);
    }
    if (query.interface != InterfaceNumber) {
        return Fail(EINVAL);
    }
    std::string_view driver;
    if (driver_bound_) {
        driver = KernelDriverName;
    } else if (owner_ != nullptr) {
        driver = "usbfs";
    } else {
        return Fail(ENODATA);
    }
    std::array<char, sizeof query.driver> name{};
    std::copy(driver.begin(), driver.end(), name.begin());
    write_field(data.get(), offsetof(usbdevfs_getdriver, driver), name);
    return Ok;
}

UsbBoard::Result UsbBoard::driver_ioctl(UMockdevIoctlData* arg, const Client& client) {
    usbdevfs_ioctl command{};
    if (!read_struct(resolve(arg, 0, sizeof command).get(), command)) {
        return Fail(EFAULT);
    }
    if (!live(client)) {
        return Fail(ENODEV);
    }
    if (command.ifno != static_cast<int>(InterfaceNumber)) {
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
            if (owner_ != nullptr) {
                return Fail(EBUSY);
            }
            // Only a board that came with a kernel driver gets one back.
            driver_bound_ = board_.faults().kernel_driver_bound;
            return Ok;
        default:
            return Fail(ENOTTY);
    }
}

UsbBoard::Result UsbBoard::disconnect_claim(UMockdevIoctlData* arg, Client& client) {
    usbdevfs_disconnect_claim request{};
    if (!read_struct(resolve(arg, 0, sizeof request).get(), request)) {
        return Fail(EFAULT);
    }
    if (driver_bound_ && live(client) && request.interface == InterfaceNumber) {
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
    if (const int error = claim_error(request.interface, client); error != 0) {
        return Fail(error);
    }
    owner_ = &client;
    return Ok;
}

UsbBoard::Result UsbBoard::submit(UMockdevIoctlData* arg, Client& client) {
    DataPtr urb_data = resolve(arg, 0, sizeof(usbdevfs_urb));
    usbdevfs_urb request{};
    if (!read_struct(urb_data.get(), request)) {
        return Fail(EFAULT);
    }
    if (!live(client)) {
        return Fail(ENODEV);
    }
    const bool control = request.type == USBDEVFS_URB_TYPE_CONTROL;
    if (control) {
        if ((request.endpoint & ~DirectionIn) != 0) {
            return Fail(ENOENT);
        }
        if (request.buffer_length < static_cast<int>(SetupBytes) ||
            request.buffer_length > static_cast<int>(SetupBytes + MaxControlData)) {
            return Fail(EINVAL);
        }
    } else {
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
        if (owner_ != &client) {
            // usbfs claims the interface for a process that uses it without claiming it;
            // endpoint 0 belongs to no interface.
            if (const int error = claim_error(InterfaceNumber, client); error != 0) {
                return Fail(error);
            }
            owner_ = &client;
        }
    }

    Urb urb;
    urb.length = static_cast<std::uint32_t>(request.buffer_length);
    if (urb.length != 0) {
        urb.buffer = resolve(urb_data.get(), offsetof(usbdevfs_urb, buffer), urb.length);
        if (!urb.buffer) {
            return Fail(EFAULT);
        }
    }
    urb.address = urb_data->client_addr;
    urb.urb = std::move(urb_data);
    urb.endpoint = request.endpoint;
    urb.submitted = Clock::now();
    if (control) {
        return submit_control(std::move(urb), client);
    }
    client.flying.push_back(std::move(urb));
    advance(client, client.flying.back().submitted);
    return Ok;
}

// A control transfer on endpoint 0 (libusb's libusb_control_transfer): the setup packet, then
// the data stage. The board answers the standard requests at once and stalls the others.
UsbBoard::Result UsbBoard::submit_control(Urb urb, Client& client) {
    const std::uint8_t* bytes = urb.buffer->data;
    const ControlSetup setup{bytes[0], bytes[1],
                             static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8),
                             static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8),
                             static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8)};
    if (setup.length > urb.length - SetupBytes) {
        return Fail(EINVAL);
    }
    const std::optional<std::vector<std::uint8_t>> data =
        (setup.request_type & DirectionIn) != 0 ? identity_.answer(setup) : std::nullopt;
    urb.status = data ? 0 : -EPIPE;
    urb.actual_length = data ? static_cast<std::uint32_t>(data->size()) : 0;
    if (data) {
        std::copy(data->begin(), data->end(), urb.buffer->data + SetupBytes);
    }
    client.done.push_back(std::move(urb));
    return Ok;
}

// The synchronous control transfer of usbfs (USBDEVFS_CONTROL), which programs that drive
// usbfs themselves use; it returns the length of the data stage.
UsbBoard::Result UsbBoard::control(UMockdevIoctlData* arg, const Client& client) {
    const DataPtr transfer = resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
    usbdevfs_ctrltransfer request{};
    if (!read_struct(transfer.get(), request)) {
        return Fail(EFAULT);
    }
    if (!live(client)) {
        return Fail(ENODEV);
    }
    if (request.wLength > MaxControlData) {
        return Fail(EINVAL);
    }
    const ControlSetup setup{request.bRequestType, request.bRequest, request.wValue, request.wIndex,
                             request.wLength};
    const std::optional<std::vector<std::uint8_t>> data =
        (setup.request_type & DirectionIn) != 0 ? identity_.answer(setup) : std::nullopt;
    if (!data) {
        return Fail(EPIPE);
    }
    if (!data->empty()) {
        const DataPtr buffer =
            resolve(transfer.get(), offsetof(usbdevfs_ctrltransfer, data), data->size());
        if (!buffer) {
            return Fail(EFAULT);
        }
        std::copy(data->begin(), data->end(), buffer->data);
    }
    return {static_cast<long>(data->size()), 0, false};
}

UsbBoard::Clock::time_point UsbBoard::ready_at(const Urb& urb) const {
    if (urb.endpoint == EndpointOut) {
        return std::max(urb.submitted, last_out_ + frame_);
    }
    return std::max({urb.submitted, last_in_ + frame_, reply_since_});
}

void UsbBoard::advance(Client& client, Clock::time_point now) {
    for (bool progress = true; progress;) {
        progress = false;
        for (auto it = client.flying.begin(); it != client.flying.end(); ++it) {
            Urb& urb = *it;
            const bool out = urb.endpoint == EndpointOut;
            if ((!out && !board_.reply_pending()) || ready_at(urb) > now) {
                continue;
            }
            // On the frame grid rather than at `now`, so that a late wake-up does not slow
            // the pace.
            const Clock::time_point at = ready_at(urb);
            if (out) {
                last_out_ = at;
                deliver(urb);
                reply_since_ = at;
            } else {
                last_in_ = at;
                const std::optional<Reply> reply = board_.take_reply();
                const std::uint32_t length = std::min<std::uint32_t>(reply->length, PacketBytes);
                urb.actual_length = std::min(length, urb.length);
                urb.status = length > urb.length ? -EOVERFLOW : 0;
                if (urb.buffer) {
                    std::copy_n(reply->bytes.begin(), urb.actual_length, urb.buffer->data);
                }
            }
            client.done.push_back(std::move(urb));
            client.flying.erase(it);
            if (!board_.present()) {
                fail_urbs();
                if (on_leaving_) {
                    on_leaving_();
                }
                return;
            }
            progress = true;
            break;
        }
    }
}

std::optional<UsbBoard::Clock::time_point> UsbBoard::next_completion(const Client& client) const {
    std::optional<Clock::time_point> next;
    for (const Urb& urb : client.flying) {
        if (urb.endpoint == EndpointOut || board_.reply_pending()) {
            next = std::min(next.value_or(ready_at(urb)), ready_at(urb));
        }
    }
    return next;
}

// A send reaches the board, as the send faults let it.
void UsbBoard::deliver(Urb& urb) {
    const std::span<const std::uint8_t> packet(urb.buffer ? urb.buffer->data : nullptr, urb.length);
    urb.status = 0;
    urb.actual_length = 0;
    if (!board_.present()) {
        urb.status = -ESHUTDOWN;
        return;
    }
    const std::int64_t moved = board_.transfer_out(packet);
    if (moved < 0) {
        urb.status = -EPROTO;  // a bus error on the way: libusb reports LIBUSB_ERROR_IO
        return;
    }
    urb.actual_length = static_cast<std::uint32_t>(moved);
    if (moved == static_cast<std::int64_t>(packet.size())) {
        board_.receive(packet, now_ms());
        signal_if_due(signals_, packet[0], board_.count(packet[0]));
    }  // else cut short on the way: the board never sees it
}

// After the board has left the bus, what is in flight ends as on an unplugged device.
void UsbBoard::fail_urbs() {
    for (auto& [ioctl_client, client] : clients_) {
        for (Urb& urb : client.flying) {
            urb.status = -ESHUTDOWN;
            urb.actual_length = 0;
            client.done.push_back(std::move(urb));
        }
        client.flying.clear();
    }
    wake_.notify_all();
}

UsbBoard::Result UsbBoard::reap(UMockdevIoctlData* arg, Client& client) {
    const Clock::time_point now = Clock::now();
    advance(client, now);
    if (client.done.empty() && client.flying.empty()) {
        return Fail(live(client) ? EAGAIN : ENODEV);
    }
    DataPtr slot = resolve(arg, 0, sizeof(void*));
    if (!slot) {
        return Fail(EFAULT);
    }
    if (!client.done.empty()) {
        hand_over(client, slot.get());
        return Ok;
    }
    client.waiting = Client::Waiting::reap;
    client.waiting_slot = std::move(slot);
    client.waiting_until = now + EmptyReapPause;
    if (const std::optional<Clock::time_point> due = next_completion(client)) {
        client.waiting_until = std::clamp(*due, client.waiting_until, now + LongestDueReapHold);
    }
    return Deferred;
}

void UsbBoard::hand_over(Client& client, UMockdevIoctlData* slot) {
    const Urb urb = std::move(client.done.front());
    client.done.pop_front();
    UMockdevIoctlData* fields = urb.urb.get();
    write_field(fields, offsetof(usbdevfs_urb, status), urb.status);
    write_field(fields, offsetof(usbdevfs_urb, actual_length), static_cast<int>(urb.actual_length));
    write_field(fields, offsetof(usbdevfs_urb, error_count), 0);
    // The completion writes the urb, its buffer (an IN urb's data) and the pointer to the urb
    // back into the client.
    umockdev_ioctl_data_set_ptr(slot, 0, fields);
}

UsbBoard::Result UsbBoard::discard(UMockdevIoctlData* arg, Client& client) {
    const std::uint64_t address = argument_value(arg);
    const auto it = std::find_if(client.flying.begin(), client.flying.end(),
                                 [&](const Urb& urb) { return urb.address == address; });
    if (it == client.flying.end()) {
        return Fail(EINVAL);  // already complete: libusb then simply reaps it
    }
    Urb urb = std::move(*it);
    client.flying.erase(it);
    if (urb.endpoint == EndpointIn) {
        // The host gave up on this read (its timeout): a held-back reply is loaded now.
        board_.read_gave_up();
    }
    urb.status = -ENOENT;
    urb.actual_length = 0;
    client.done.push_back(std::move(urb));
    return Ok;
}

// ---- The completion thread --------------------------------------------------------------

std::optional<UsbBoard::Result> UsbBoard::answer(Client& client, Clock::time_point now) {
    if (client.waiting == Client::Waiting::claim) {
        if (owner_ == nullptr) {
            owner_ = &client;
            return Ok;
        }
        if (client.waiting_until <= now) {
            return Fail(EBUSY);
        }
        return std::nullopt;
    }
    advance(client, now);
    if (!client.done.empty()) {
        hand_over(client, client.waiting_slot.get());
        return Ok;
    }
    if (client.waiting_until <= now) {
        return Fail(live(client) ? EAGAIN : ENODEV);
    }
    return std::nullopt;
}

std::optional<UsbBoard::Clock::time_point> UsbBoard::next_wake(const Client& client) const {
    if (client.waiting == Client::Waiting::claim) {
        // umockdev tells of a closed node only when asked.
        return std::min(client.waiting_until, Clock::now() + ClosingPoll);
    }
    Clock::time_point wake = client.waiting_until;
    if (const auto completion = next_completion(client)) {
        wake = std::min(wake, *completion);
    }
    return wake;
}

void UsbBoard::serve_waiting() {
    struct Answer {
        UMockdevIoctlClient* ioctl_client;
        Result result;
    };
    std::vector<Answer> answers;
    std::unique_lock held(mutex_);
    while (!stopping_) {
        forget_closed_clients();
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (auto& [ioctl_client, client] : clients_) {
            if (client.waiting == Client::Waiting::nothing) {
                continue;
            }
            if (const std::optional<Result> result = answer(client, now)) {
                client.waiting = Client::Waiting::nothing;
                client.waiting_slot.reset();
                g_object_ref(ioctl_client);
                answers.push_back({ioctl_client, *result});
            } else if (const auto wake = next_wake(client)) {
                next = std::min(next.value_or(*wake), *wake);
            }
        }
        if (!answers.empty()) {
            held.unlock();
            for (const Answer& answer : answers) {
                umockdev_ioctl_client_complete(answer.ioctl_client, answer.result.value,
                                               answer.result.error);
                g_object_unref(answer.ioctl_client);
            }
            answers.clear();
            held.lock();
            continue;
        }
        if (next) {
            wake_.wait_until(held, *next);
        } else {
            wake_.wait(held);
        }
    }
}

}  // namespace tovarin_emu

// Opening the board (choosing it among those attached), claiming it, and closing it again.
#include "link/usb_connection.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <vector>

#include "link/console.h"

// Finds a board on the bus, opens and claims it, and keeps context, handle and device in one
// record that the packet exchange reads as well. tovarin_usb_init runs the steps in order: clear
// what an earlier opening left, start libusb unless a context exists, find, then claim.
// tovarin_usb_close undoes them in reverse, while tovarin_usb_list starts and ends libusb itself
// and opens no board. The verbosity must be stored before libusb starts, since open_library reads
// it.
UsbConnection usb_connection;

namespace {

// A pointer as glibc's %p writes it, "(nil)" or 0x and lower-case hex digits: the C libraries
// of other systems write it in their own ways, and the line is to read the same everywhere.
std::array<char, 24> pointer_text(const void* pointer) {
    // The text needs at most 19 of the 24 bytes with 64-bit pointers: 0x, 16 digits and the
    // terminator. It is returned by value, so several calls in one printf do not share a buffer.
    std::array<char, 24> text{};
    if (pointer == nullptr) {
        std::snprintf(text.data(), text.size(), "(nil)");
    } else {
        std::snprintf(text.data(), text.size(), "0x%" PRIxPTR,
                      reinterpret_cast<std::uintptr_t>(pointer));
    }
    return text;
}

// Must follow a successful libusb_init, since both calls act on the context it made. The newer API
// sets the level as an option; libusb_set_debug is the older form.
void set_library_debug_level() {
#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x01000106
    libusb_set_option(usb_connection.ctx, LIBUSB_OPTION_LOG_LEVEL, UsbLibraryDebugLevel);
#else
    libusb_set_debug(usb_connection.ctx, UsbLibraryDebugLevel);
#endif
}

// A handle from an earlier, failed opening is closed rather than leaked.
void forget_handle() {
    if (usb_connection.hdl != nullptr) {
        libusb_close(usb_connection.hdl);
        usb_connection.hdl = nullptr;
    }
}

// libusb's device list for one walk over the bus; the references it holds go with it.
class DeviceList {
  public:
    explicit DeviceList(libusb_context* ctx) : count_(libusb_get_device_list(ctx, &list_)) {}
    ~DeviceList() {
        if (list_ != nullptr) {
            // The 1 also drops the list's reference on each device, so a pointer taken from
            // devices() must not outlive the list unless something else, such as an open handle,
            // holds the device.
            libusb_free_device_list(list_, 1);
        }
    }
    // A copy would free the same list twice.
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // A list that cannot be read shows no device, as an empty bus would.
    std::span<libusb_device* const> devices() const {
        // libusb_get_device_list returns a negative error code on failure, which must not become a
        // huge unsigned length.
        return count_ > 0 ? std::span(list_, static_cast<std::size_t>(count_))
                          : std::span<libusb_device* const>{};
    }

  private:
    // Must stay declared before count_: members are initialised in this order, and the null here
    // would otherwise overwrite the pointer that libusb_get_device_list stores while count_ is
    // initialised.
    libusb_device** list_ = nullptr;
    ssize_t count_ = 0;
};

// A device whose descriptor cannot be read counts as no match, so it is passed over rather than
// ending the search.
bool is_tovarin(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    return libusb_get_device_descriptor(device, &descriptor) >= 0 &&
           descriptor.idVendor == UsbVendorId && descriptor.idProduct == UsbProductId;
}

// The boards the selector admits, by bus, port path and device number: libusb's own order
// follows the order of plugging in, which would make the list shuffle between runs.
std::vector<libusb_device*> find_boards(const DeviceList& list, const BoardSelector& selector) {
    std::vector<libusb_device*> boards;
    for (libusb_device* device : list.devices()) {
        if (is_tovarin(device) && selector_admits(selector, device)) {
            boards.push_back(device);
        }
    }
    if (boards.size() > 1) {
        struct Placed {
            PortPath path;
            std::uint8_t address;
            libusb_device* device;
        };
        // Path and device number are read once per board here, so that the sort compares stored
        // values.
        std::vector<Placed> placed;
        for (libusb_device* board : boards) {
            placed.push_back({port_path_of(board), libusb_get_device_address(board), board});
        }
        std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
            // The device number decides only between equal paths, which keeps the order
            // determined: of two boards on the same path, device 4 comes before device 7.
            return port_path_before(a.path, b.path) ||
                   (same_port(a.path, b.path) && a.address < b.address);
        });
        std::transform(placed.begin(), placed.end(), boards.begin(),
                       [](const Placed& p) { return p.device; });
    }
    return boards;
}

void print_board(std::FILE* stream, libusb_device* device) {
    if (stream == nullptr) {
        return;
    }
    const BoardPlace place = board_place(device);
    std::fprintf(stream, "Tovarin on bus %03u device %03u, port %s\n", place.bus, place.device,
                 place.port.data());
}

// `others_attached`: boards are there, only none where the selector points.
void report_no_board(const BoardSelector& selector, bool others_attached) {
    // Silent for a selector that admits any board; tovarin_usb_init and tovarin_usb_list print the
    // general line about the bus afterwards in either case.
    if (selector.kind != BoardSelector::Kind::any) {
        std::fprintf(stderr,
                     others_attached ? "no Tovarin at %.*s; `tovarctl --list` shows the attached "
                                       "boards\n"
                                     : "no Tovarin at %.*s\n",
                     static_cast<int>(selector.text.size()), selector.text.data());
    }
}

// A board that is present but cannot be opened would otherwise look absent; when the cause
// is a device node the user may not open, say how to get the rights.
void explain_unopenable_board(libusb_device* device, int code) {
    std::fprintf(stderr, "Tovarin on bus %03u device %03u cannot be opened: %s%s\n",
                 unsigned{libusb_get_bus_number(device)},
                 unsigned{libusb_get_device_address(device)}, usb_error_text(code),
                 code == LIBUSB_ERROR_ACCESS
                     ? "; install the udev rule 60-tovarin.rules (see tovarctl(1))"
                     : "");
}

int open_library() {
    if (libusb_init(&usb_connection.ctx) != 0) {
        // tovarin_usb_init and tovarin_usb_list take a non-null context for a started library, so
        // a failed start must leave null.
        usb_connection.ctx = nullptr;
        std::fputs("Can't initialize libusb\n", stderr);
        std::fputs("USB Init failed\n", stderr);
        return -1;
    }
    if (verbose()) {
        set_library_debug_level();
    }
    return 0;
}

}  // namespace

BoardPlace board_place(libusb_device* device) {
    return {.bus = libusb_get_bus_number(device),
            .device = libusb_get_device_address(device),
            .port = port_path_text(port_path_of(device))};
}

int tovarin_usb_init(int verbosity, const BoardSelector& selector) {
    // The device is borrowed from the handle, so it is cleared before the handle is closed.
    usb_connection.dev = nullptr;
    forget_handle();
    usb_connection.verbosity = verbosity;
    // Left set, either flag would carry over to the new connection: board_left makes every send
    // and read fail at once, and reply_overdue makes the first send drain replies before it goes
    // out.
    usb_connection.board_left = false;
    usb_connection.reply_overdue = false;

    if (debugging()) {
        say_line("tovarin_usb_init");
    }
    if (usb_connection.ctx != nullptr) {
        if (verbose()) {
            say_line("libusb already initialized.");
        }
    } else if (open_library() < 0) {
        return -1;
    }
    if (const int found = tovarin_usb_find(selector); found < 0) {
        // With several boards the list and the advice are already printed, and UsbSeveralBoards,
        // -2, goes up unchanged so that the caller can tell it from -1.
        if (found != UsbSeveralBoards) {
            std::fputs("No Tovarin found on Bus\n", stderr);
        }
        return found;
    }
    if (tovarin_usb_claim() < 0) {
        std::fputs("could not claim interface.\n", stderr);
        return -1;
    }
    return 0;
}

int tovarin_usb_find(const BoardSelector& selector) {
    if (verbose()) {
        say_line("searching for Tovarin on USB bus");
    }
    {
        const DeviceList list(usb_connection.ctx);
        const std::vector<libusb_device*> boards = find_boards(list, selector);
        if (boards.empty()) {
            // The second search, over the same list with the default selector, tells a wrong
            // choice from a bus without boards.
            report_no_board(selector, !find_boards(list, BoardSelector{}).empty());
            return -1;
        }
        // Opening the first of several would program a board the user may not have meant.
        if (boards.size() > 1) {
            for (libusb_device* board : boards) {
                print_board(stderr, board);
            }
            std::fputs("several Tovarin boards are attached; choose one with --device\n", stderr);
            return UsbSeveralBoards;
        }
        // The handle keeps its own reference to the device once the list is gone.
        const int opened = libusb_open(boards.front(), &usb_connection.hdl);
        if (opened < 0) {
            usb_connection.hdl = nullptr;
            explain_unopenable_board(boards.front(), opened);
            return -1;
        }
    }
    if (verbose()) {
        say_line("Found Tovarin on USB bus");
    }
    usb_connection.dev = libusb_get_device(usb_connection.hdl);
    if (usb_connection.dev == nullptr) {
        std::fputs("Can't get Tovarin device\n", stderr);
        forget_handle();
        return -1;
    }
    if (verbose()) {
        say_line("Got Tovarin device");
    }
    // Only the success of the read counts; the descriptor's contents are not used.
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(usb_connection.dev, &descriptor) < 0) {
        std::fputs("failed to get device descriptor\n", stderr);
        forget_handle();
        return -1;
    }
    return 0;
}

int tovarin_usb_claim() {
    // A kernel driver bound to the interface would make the claim fail. A result of 0 or an error,
    // as on platforms without this query, skips the detaching, and the claim decides.
    if (libusb_kernel_driver_active(usb_connection.hdl, UsbInterface) > 0) {
        libusb_detach_kernel_driver(usb_connection.hdl, UsbInterface);
    }
    const int claimed = libusb_claim_interface(usb_connection.hdl, UsbInterface);
    if (claimed == LIBUSB_ERROR_BUSY) {
        std::fputs("Tovarin is in use by another program\n", stderr);
    }
    return claimed < 0 ? -1 : 0;
}

// The order matters: the interface is released while the handle is open, and the handle is closed
// before its context ends. The null checks let it be called again, or after an opening that failed
// early.
int tovarin_usb_close() {
    if (debugging()) {
        say_line("tovarin_usb_close");
    }
    if (usb_connection.hdl != nullptr) {
        const int result = libusb_release_interface(usb_connection.hdl, UsbInterface);
        // A board that left has been reported already; its release cannot succeed.
        if (result < 0 && !usb_connection.board_left) {
            print_usb_error("tovarin_usb_close", result);
        }
        libusb_close(usb_connection.hdl);
        usb_connection.hdl = nullptr;
    }
    if (usb_connection.ctx != nullptr) {
        libusb_exit(usb_connection.ctx);
        usb_connection.ctx = nullptr;
    }
    return 0;
}

int tovarin_usb_list(int verbosity, const BoardSelector& selector, BoardListed listed) {
    usb_connection.verbosity = verbosity;
    if (usb_connection.ctx == nullptr && open_library() < 0) {
        return -1;
    }
    bool found = false;
    {
        const DeviceList list(usb_connection.ctx);
        for (libusb_device* board : find_boards(list, selector)) {
            print_board(people_stream(), board);
            if (listed != nullptr) {
                listed(board_place(board));
            }
            found = true;
        }
    }
    // The list's scope has ended by now: its devices must be released before the context goes.
    libusb_exit(usb_connection.ctx);
    usb_connection.ctx = nullptr;
    if (!found) {
        // Passing false leaves out the advice to run --list, since this is that listing.
        report_no_board(selector, false);
        std::fputs("No Tovarin found on Bus\n", stderr);
        return -1;
    }
    return 0;
}

// The texts are string literals, so callers may keep the pointer. Codes outside the list, positive
// ones included, give "Unknown".
const char* usb_error_text(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
            return "OK";
        case LIBUSB_ERROR_IO:
            return "LIBUSB_ERROR_IO - Input/output error";
        case LIBUSB_ERROR_INVALID_PARAM:
            return "LIBUSB_ERROR_INVALID_PARAM - Invalid parameter";
        case LIBUSB_ERROR_ACCESS:
            return "LIBUSB_ERROR_ACCESS - Access denied (insufficient permissions)";
        case LIBUSB_ERROR_NO_DEVICE:
            return "LIBUSB_ERROR_NO_DEVICE - No such device (it may have been disconnected)";
        case LIBUSB_ERROR_NOT_FOUND:
            return "LIBUSB_ERROR_NOT_FOUND - Entity not found";
        case LIBUSB_ERROR_BUSY:
            return "LIBUSB_ERROR_BUSY - Resource busy";
        case LIBUSB_ERROR_TIMEOUT:
            return "LIBUSB_ERROR_TIMEOUT - Operation timed out";
        case LIBUSB_ERROR_OVERFLOW:
            return "LIBUSB_ERROR_OVERFLOW";
        case LIBUSB_ERROR_PIPE:
            return "LIBUSB_ERROR_PIPE - Pipe error";
        case LIBUSB_ERROR_INTERRUPTED:
            return "LIBUSB_ERROR_INTERRUPTED - System call interrupted (perhaps due to signal)";
        case LIBUSB_ERROR_NO_MEM:
            return "LIBUSB_ERROR_NO_MEM - Insufficient memory";
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return "LIBUSB_ERROR_NOT_SUPPORTED - Operation not supported or unimplemented on this "
                   "platform";
        case LIBUSB_ERROR_OTHER:
            return "LIBUSB_ERROR_OTHER";
        default:
            return "Unknown";
    }
}

void print_usb_error(const char* label, int code) {
    // Each pointer_text result is a temporary that lives until fprintf returns, so its data() may
    // be passed directly.
    std::fprintf(stderr, "%s: ctx:%s dev:%s hdl:%s (%d) %s\n", label,
                 pointer_text(usb_connection.ctx).data(), pointer_text(usb_connection.dev).data(),
                 pointer_text(usb_connection.hdl).data(), code, usb_error_text(code));
}

bool verbose() {
    return usb_connection.verbosity > 0;
}

bool debugging() {
    return usb_connection.verbosity > 1;
}

void reset_usb_connection() {
    usb_connection = UsbConnection{};
}

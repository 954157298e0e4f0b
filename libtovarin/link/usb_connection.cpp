// Opening a board (choosing it among those attached), claiming it, listing, closing.
#include "link/usb_connection.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "call/texts.h"
#include "link/usb_results.h"

namespace tovarin::link {

namespace {

// A pointer as glibc's %p writes it, "(nil)" or 0x and lower-case hex digits: the C libraries
// of other systems write it in their own ways, and the line is to read the same everywhere.
std::array<char, 24> pointer_text(const void* pointer) {
    std::array<char, 24> text{};
    if (pointer == nullptr) {
        std::snprintf(text.data(), text.size(), "(nil)");
    } else {
        std::snprintf(text.data(), text.size(), "0x%" PRIxPTR,
                      reinterpret_cast<std::uintptr_t>(pointer));
    }
    return text;
}

// libusb's log callback carries no pointer of ours: a line goes to the call that runs on the
// thread that logs it. The handler is libusb's only way to keep its log off the error stream;
// lines logged outside any call of ours are dropped.
void relay_library_log(libusb_context* /*ctx*/, enum libusb_log_level /*level*/, const char* line) {
    call::Call* call = call::speaking_call();
    if (call == nullptr || line == nullptr) {
        return;
    }
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    call->tell(TOVARIN_LEVEL_USB, "%.*s", static_cast<int>(text.size()), text.data());
}

void set_library_log_level(const call::Call& call, libusb_context* ctx) {
    if (!call.says(TOVARIN_LEVEL_VERBOSE)) {
        return;
    }
    libusb_set_log_cb(nullptr, relay_library_log, LIBUSB_LOG_CB_GLOBAL);
#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x01000106
    libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, UsbLibraryDebugLevel);
#else
    libusb_set_debug(ctx, UsbLibraryDebugLevel);
#endif
}

// A handle from an earlier, failed opening is closed rather than leaked.
void forget_handle(libusb_device_handle*& hdl) {
    if (hdl != nullptr) {
        libusb_close(hdl);
        hdl = nullptr;
    }
}

void leave_library(libusb_context*& ctx) {
    if (ctx != nullptr) {
        libusb_exit(ctx);
        ctx = nullptr;
    }
}

// libusb's device list for one walk over the bus; the references it holds go with it.
class DeviceList {
  public:
    explicit DeviceList(libusb_context* ctx) : count_(libusb_get_device_list(ctx, &list_)) {}
    ~DeviceList() {
        if (list_ != nullptr) {
            libusb_free_device_list(list_, 1);
        }
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // A list that cannot be read shows no device, as an empty bus would.
    std::span<libusb_device* const> devices() const {
        return count_ > 0 ? std::span(list_, static_cast<std::size_t>(count_))
                          : std::span<libusb_device* const>{};
    }

  private:
    libusb_device** list_ = nullptr;
    ssize_t count_ = 0;
};

// A libusb context for as long as it is in scope; the listing's own.
class LibraryContext {
  public:
    LibraryContext() = default;
    ~LibraryContext() { leave_library(ctx_); }
    LibraryContext(const LibraryContext&) = delete;
    LibraryContext& operator=(const LibraryContext&) = delete;
    libusb_context*& get() { return ctx_; }

  private:
    libusb_context* ctx_ = nullptr;
};

bool is_tovarin(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    return libusb_get_device_descriptor(device, &descriptor) >= 0 &&
           descriptor.idVendor == UsbVendorId && descriptor.idProduct == UsbProductId;
}

// A board the search found, with its serial number when it was read.
struct FoundBoard {
    libusb_device* device = nullptr;
    SerialText serial{};
    int open_result = 0;  // libusb's result, when the board could not be opened to read it
};

// By bus, port path and device number: libusb's own order follows the order of plugging in,
// which would make the list shuffle between runs.
void sort_by_place(std::vector<FoundBoard>& boards) {
    if (boards.size() < 2) {
        return;
    }
    struct Placed {
        PortPath path;
        std::uint8_t address;
        FoundBoard board;
    };
    std::vector<Placed> placed;
    for (const FoundBoard& board : boards) {
        placed.push_back(
            {port_path_of(board.device), libusb_get_device_address(board.device), board});
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return port_path_before(a.path, b.path) ||
               (same_port(a.path, b.path) && a.address < b.address);
    });
    std::transform(placed.begin(), placed.end(), boards.begin(),
                   [](const Placed& p) { return p.board; });
}

// The boards the selector admits, in the order of their places. Serial numbers are read where
// `serials` asks for them or the selector chooses by one; boards that could not be opened to
// read theirs go to `unreadable`, when given.
std::vector<FoundBoard> find_boards(const DeviceList& list, const BoardSelector& selector,
                                    bool serials = false,
                                    std::vector<FoundBoard>* unreadable = nullptr) {
    const bool by_serial = selector.kind == BoardSelector::Kind::serial;
    std::vector<FoundBoard> boards;
    for (libusb_device* device : list.devices()) {
        if (!is_tovarin(device) || (!by_serial && !selector_admits(selector, device))) {
            continue;
        }
        FoundBoard found{.device = device};
        if (serials || by_serial) {
            found.serial = serial_of_device(device, found.open_result);
        }
        if (selector_admits(selector, device, found.serial.data())) {
            boards.push_back(found);
        } else if (found.open_result < 0 && unreadable != nullptr) {
            unreadable->push_back(found);
        }
    }
    sort_by_place(boards);
    if (unreadable != nullptr) {
        sort_by_place(*unreadable);
    }
    return boards;
}

// None where the selector points: it names the place or the serial number it missed.
void report_no_board(call::Call& call, const BoardSelector& selector) {
    if (selector.kind == BoardSelector::Kind::serial) {
        call.fail(TOVARIN_E_NO_BOARD, texts::NoBoardWithSerial,
                  static_cast<int>(selector.serial.size()), selector.serial.data());
    } else if (selector.kind != BoardSelector::Kind::any) {
        call.fail(TOVARIN_E_NO_BOARD, texts::NoBoardThere, static_cast<int>(selector.text.size()),
                  selector.text.data());
    }
}

// The boards a choice by serial number could not read, before the line that says it missed:
// the board it meant may be among them.
void note_unreadable(call::Call& call, const std::vector<FoundBoard>& unreadable) {
    for (const FoundBoard& board : unreadable) {
        const tovarin_place place = place_on_bus(board.device);
        call.note(texts::SerialUnreadable, unsigned{place.bus}, unsigned{place.device}, place.port,
                  usb_result(board.open_result).text);
    }
}

// A board that is present but cannot be opened would otherwise look absent; when the cause
// is a device node the user may not open, say how to get the rights.
void explain_unopenable_board(call::Call& call, libusb_device* device, int code) {
    const UsbResult& result = usb_result(code);
    call.fail(result.opening_code, texts::CannotOpen, unsigned{libusb_get_bus_number(device)},
              unsigned{libusb_get_device_address(device)}, result.text,
              code == LIBUSB_ERROR_ACCESS ? texts::UdevRuleHint : "");
}

int open_library(call::Call& call, libusb_context*& ctx) {
    if (libusb_init(&ctx) != 0) {
        ctx = nullptr;
        call.fail(TOVARIN_E_USB, texts::LibraryCannotStart);
        call.note(texts::UsbInitFailed);
        return -1;
    }
    set_library_log_level(call, ctx);
    return 0;
}

}  // namespace

tovarin_place place_on_bus(libusb_device* device) {
    tovarin_place place{};
    place.bus = libusb_get_bus_number(device);
    place.device = libusb_get_device_address(device);
    const PortPathText port = port_path_text(port_path_of(device));
    std::snprintf(place.port, sizeof place.port, "%s", port.data());
    return place;
}

int tovarin_usb_init(Connection& usb, call::Call& call, const BoardSelector& selector) {
    usb.dev_ = nullptr;
    usb.serial_ = {};
    forget_handle(usb.hdl_);
    usb.board_left_ = false;
    usb.reply_overdue_ = false;

    call.tell(TOVARIN_LEVEL_DEBUG, texts::UsbInitStarts);
    if (usb.ctx_ != nullptr) {
        call.tell(TOVARIN_LEVEL_VERBOSE, texts::LibraryAlreadyStarted);
    } else if (open_library(call, usb.ctx_) < 0) {
        return -1;
    }
    if (const int found = tovarin_usb_find(usb, call, selector); found < 0) {
        if (found == -1) {
            call.fail(TOVARIN_E_NO_BOARD, texts::NoBoardFound);
        }
        return -1;
    }
    if (tovarin_usb_claim(usb, call) < 0) {
        call.fail(TOVARIN_E_USB, texts::CannotClaim);
        return -1;
    }
    return 0;
}

int tovarin_usb_find(Connection& usb, call::Call& call, const BoardSelector& selector) {
    call.tell(TOVARIN_LEVEL_VERBOSE, texts::Searching);
    const bool by_serial = selector.kind == BoardSelector::Kind::serial;
    {
        const DeviceList list(usb.ctx_);
        std::vector<FoundBoard> unreadable;
        const std::vector<FoundBoard> boards = find_boards(list, selector, false, &unreadable);
        if (boards.empty()) {
            note_unreadable(call, unreadable);
            report_no_board(call, selector);
            return find_boards(list, BoardSelector{}).empty() ? -1 : -2;
        }
        // Opening the first of several would program a board the user may not have meant.
        if (boards.size() > 1) {
            for (const FoundBoard& found : boards) {
                const tovarin_place place = place_on_bus(found.device);
                call.note(texts::AttachedBoard, unsigned{place.bus}, unsigned{place.device},
                          place.port);
            }
            if (by_serial) {
                call.fail(TOVARIN_E_SEVERAL_BOARDS, texts::SeveralWithSerial,
                          static_cast<int>(selector.serial.size()), selector.serial.data());
            } else {
                call.fail(TOVARIN_E_SEVERAL_BOARDS, texts::SeveralBoards);
            }
            return -2;
        }
        // The handle keeps its own reference to the device once the list is gone.
        const int opened = libusb_open(boards.front().device, &usb.hdl_);
        if (opened < 0) {
            usb.hdl_ = nullptr;
            explain_unopenable_board(call, boards.front().device, opened);
            return -1;
        }
        usb.serial_ = boards.front().serial;
    }
    call.tell(TOVARIN_LEVEL_VERBOSE, texts::Found);
    usb.dev_ = libusb_get_device(usb.hdl_);
    if (usb.dev_ == nullptr) {
        call.fail(TOVARIN_E_USB, texts::NoDeviceOfHandle);
        forget_handle(usb.hdl_);
        return -1;
    }
    call.tell(TOVARIN_LEVEL_VERBOSE, texts::GotDevice);
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(usb.dev_, &descriptor) < 0) {
        call.fail(TOVARIN_E_USB, texts::NoDescriptor);
        forget_handle(usb.hdl_);
        return -1;
    }
    // A choice by serial number has read it already.
    if (!by_serial) {
        usb.serial_ = read_serial(usb.hdl_, descriptor.iSerialNumber);
    }
    return 0;
}

int tovarin_usb_claim(Connection& usb, call::Call& call) {
    if (libusb_kernel_driver_active(usb.hdl_, UsbInterface) > 0) {
        libusb_detach_kernel_driver(usb.hdl_, UsbInterface);
    }
    const int claimed = libusb_claim_interface(usb.hdl_, UsbInterface);
    if (claimed == LIBUSB_ERROR_BUSY) {
        call.fail(usb_result(claimed).opening_code, texts::BoardInUse);
    }
    return claimed < 0 ? -1 : 0;
}

int tovarin_usb_close(Connection& usb, call::Call& call) {
    call.tell(TOVARIN_LEVEL_DEBUG, texts::UsbCloseStarts);
    if (usb.hdl_ != nullptr) {
        const int result = libusb_release_interface(usb.hdl_, UsbInterface);
        // A board that left has been reported already; its release cannot succeed.
        if (result < 0 && !usb.board_left_) {
            report_usb_failure(usb, call, texts::UsbCloseStarts, result,
                               call::text(texts::ReleaseFailed, usb_result(result).name));
        }
        libusb_close(usb.hdl_);
        usb.hdl_ = nullptr;
        usb.dev_ = nullptr;
        usb.serial_ = {};
    }
    leave_library(usb.ctx_);
    return 0;
}

void abandon_connection(Connection& usb) {
    forget_handle(usb.hdl_);
    usb.dev_ = nullptr;
    usb.serial_ = {};
    leave_library(usb.ctx_);
}

int list_boards(call::Call& call, const BoardSelector& selector, bool serials,
                std::vector<ListedBoard>& boards) {
    boards.clear();
    LibraryContext context;
    if (open_library(call, context.get()) < 0) {
        return -1;
    }
    bool none_attached = false;
    {
        const DeviceList list(context.get());
        std::vector<FoundBoard> unreadable;
        for (const FoundBoard& found : find_boards(list, selector, serials, &unreadable)) {
            boards.push_back({place_on_bus(found.device), found.serial});
        }
        if (boards.empty()) {
            note_unreadable(call, unreadable);
            none_attached = find_boards(list, BoardSelector{}).empty();
        }
    }
    if (boards.empty()) {
        report_no_board(call, selector);
        // Boards at other places are not missing from the bus.
        if (none_attached) {
            call.fail(TOVARIN_E_NO_BOARD, texts::NoBoardFound);
        }
        return -1;
    }
    return 0;
}

void apply_log_level(const Connection& usb, const call::Call& call) {
    if (usb.ctx_ != nullptr) {
        set_library_log_level(call, usb.ctx_);
    }
}

bool place_of(const Connection& usb, tovarin_place& place) {
    if (usb.dev_ == nullptr) {
        return false;
    }
    place = place_on_bus(usb.dev_);
    return true;
}

const char* serial_of(const Connection& usb) {
    return usb.dev_ == nullptr ? nullptr : usb.serial_.data();
}

void report_usb_failure(const Connection& usb, call::Call& call, const char* label, int code,
                        const std::string& message) {
    const UsbResult& result = usb_result(code);
    call.fail_reported(result.transfer_code, message, texts::UsbFailure, label,
                       pointer_text(usb.ctx_).data(), pointer_text(usb.dev_).data(),
                       pointer_text(usb.hdl_).data(), code, result.text);
}

}  // namespace tovarin::link

// usb_probe: a plain libusb client that shows what the emulated bus gives a program.
//
// Runs its steps in order and prints one line per step, for the tests of tovarin-emu's bus:
//   list            every board: "bus 001 device 002 port 1-1" (port numbers from libusb)
//   open PORT       opens the board at that port path; later steps use this handle
//   use K           makes the Kth handle opened (from 1) the current one
//   claim, release  interface 0 of the current handle
//   close           closes the current handle
//   send HEX        one 34-byte packet on the OUT endpoint, HEX at its start, zeros behind
//   receive         one packet from the IN endpoint; prints its first bytes
//   exchanges N     N version queries; prints how long they took
//   child S,S,...   runs usb_probe again with those steps, as another process, and waits
//   quit            ends the process at once, with every handle still open and claimed
//   sleep MS        waits MS milliseconds
//   serials         every board: "1-1 serial TVR0001", or "1-1 serial none" (libusb's
//                   libusb_get_string_descriptor_ascii on an opened handle)
//   descriptor T I  descriptor of type T and index I of the current handle, in hex (a string
//                   one in US English), or the error's name
//   usbfs NODE      the serial number through usbfs's own control ioctl, without libusb:
//                   "usbfs serial TVR0001", "usbfs serial none" or the error
//   watch MS        polls the device list for MS milliseconds: "present 1-1 device 002" for
//                   what is there at the start, then "T ms: arrived ..." and "T ms: left ..."
//   hotplug MS      the same through libusb's hotplug callbacks, for MS milliseconds
//   receive-within MS
//                   one packet from the IN endpoint, waiting up to MS milliseconds: its result
//                   and "after T ms"
//   control ACTION K
//                   writes the line "ACTION K" to the emulator's control FIFO
//   await PORT present|absent MS
//                   polls the device list until the board at PORT is there (or gone), at most
//                   MS milliseconds: "1-2 present", or "1-2 not present after MS ms"

#include <fcntl.h>
#include <libusb.h>
// <linux/ioctl.h> first: the usbdevfs request numbers must be constant expressions.
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/packet.h"

// Turns command-line words into USB operations through libusb, and for one step through usbfs
// directly, printing what came back as text. main hands the word list to Probe::step together with
// a shared position; step takes a name and its arguments from there and calls the member that does
// the work. Opened handles stay in the Probe between steps, so a handle must be opened before a
// step that uses it. A USB error is printed as a result and the run goes on, while a step that
// cannot be understood or carried out ends it with exit status 2.
extern char** environ;

namespace {

// libusb takes transfer lengths as int, so the conversion is made once here.
constexpr int PacketBytes = static_cast<int>(PacketSize);
// Shared by the plain interrupt transfers and the usbfs control transfer. It must stay above 0, as
// libusb takes a timeout of 0 as no limit; with 300, a read that finds nothing ends in
// LIBUSB_ERROR_TIMEOUT.
constexpr unsigned TimeoutMs = 300;

// Builds the name sysfs uses: the bus number, a dash, then the port numbers joined by dots. Bus 1
// with ports 2 and 3 gives "1-2.3". If libusb returns an error for the ports, count is negative,
// the loop does not run and the bus number stands alone.
std::string port_path(libusb_device* device) {
    std::array<std::uint8_t, 8> ports{};
    const int count = libusb_get_port_numbers(device, ports.data(), ports.size());
    std::string path = std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < count; ++i) {
        // Appended piecewise: GCC 12 at -O2 takes `"-" + std::string` for an overlapping copy.
        path += i == 0 ? '-' : '.';
        path += std::to_string(ports[static_cast<std::size_t>(i)]);
    }
    return path;
}

// libusb names 0 for results and transfer states at once.
const char* result_name(int result) {
    return result == 0 ? "LIBUSB_SUCCESS" : libusb_error_name(result);
}

// The identifiers are compared after the descriptor was read successfully, so a device that gives
// none counts as no board.
bool is_board(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    return libusb_get_device_descriptor(device, &descriptor) == 0 &&
           descriptor.idVendor == TOVARIN_USB_VID && descriptor.idProduct == TOVARIN_USB_PID;
}

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot stretch or cut a wait.
// Fractions are dropped: 5.9 ms gives 5.
long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// "1-1 device 002"
std::string place(libusb_device* device) {
    // The address is a byte, at most 255, so three digits and the terminator fit.
    char number[8];
    std::snprintf(number, sizeof number, "%03u", libusb_get_device_address(device));
    return port_path(device) + " device " + number;
}

// A count of 0 gives an empty string. The first byte has no space before it: 04 03 becomes "04
// 03".
std::string hex(const unsigned char* bytes, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Base 0 lets the word choose its base: "0x10" is 16, "010" is 8 and "10" is 10. A missing word
// gives 0, so a last "sleep" does not wait.
unsigned long number_of(const std::string* word) {
    return word != nullptr ? std::strtoul(word->c_str(), nullptr, 0) : 0;
}

// libusb calls this from within hotplug()'s event loop, with the address of that method's start
// time. Port and address are read without opening the device, so this also works for one that has
// left.
int hotplug_event(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* start) {
    std::printf("%lld ms: hotplug %s %s\n", ms_since(*static_cast<Clock::time_point*>(start)),
                event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? "arrived" : "left",
                place(device).c_str());
    // Sends the line out as the event happens, before the step ends and main flushes.
    std::fflush(stdout);
    // 0 keeps the callback registered; any other value would make libusb remove it after this
    // event.
    return 0;
}

// Owns the libusb context and the handles opened in it. One object lives for the whole run, which
// is how "open" in one step serves "claim" or "send" in a later one.
class Probe {
  public:
    Probe() { libusb_init(&context_); }
    // Handles are closed before the context they belong to is torn down. Null slots come from a
    // failed open or a "close" step and are passed over.
    ~Probe() {
        for (libusb_device_handle* handle : handles_) {
            if (handle != nullptr) {
                libusb_close(handle);
            }
        }
        libusb_exit(context_);
    }

    // False when a step cannot be understood.
    bool step(const std::vector<std::string>& words, std::size_t& at) {
        // Moves the caller's position past the name; argument() moves it on past each word taken.
        // On return it stands at the next step's name.
        const std::string& name = words[at++];
        // Gives null once the words run out, and from then on for each further call. A step with
        // several arguments can therefore test just the last: "control unplug" gets an action but
        // a null board, and fails before either is dereferenced.
        const auto argument = [&]() -> const std::string* {
            return at < words.size() ? &words[at++] : nullptr;
        };
        const bool needs_handle = name == "claim" || name == "release" || name == "close" ||
                                  name == "send" || name == "receive" || name == "exchanges" ||
                                  name == "descriptor" || name == "receive-within";
        // Stops steps that would pass a null handle to libusb: before the first open, after a
        // failed open, or after "close" until another handle is chosen.
        if (needs_handle && handle() == nullptr) {
            return false;
        }
        if (name == "list") {
            list();
        } else if (name == "open") {
            const std::string* port = argument();
            return port != nullptr && open(*port);
        } else if (name == "use") {
            const std::string* k = argument();
            // A word that is not a number becomes 0, which is refused below along with numbers
            // past the last slot.
            const std::size_t index = k != nullptr ? std::strtoul(k->c_str(), nullptr, 10) : 0;
            if (index == 0 || index > handles_.size()) {
                return false;
            }
            current_ = index - 1;
        } else if (name == "claim") {
            report("claim", libusb_claim_interface(handle(), 0));
        } else if (name == "release") {
            report("release", libusb_release_interface(handle(), 0));
        } else if (name == "close") {
            libusb_close(handle());
            // The slot is kept so that the numbers given to "use" do not shift, and set to null so
            // that the destructor does not close the handle a second time.
            handles_[current_] = nullptr;
            std::printf("close\n");
        } else if (name == "send") {
            const std::string* hex = argument();
            return hex != nullptr && send(*hex);
        } else if (name == "receive") {
            receive();
        } else if (name == "exchanges") {
            const std::string* count = argument();
            return count != nullptr && exchanges(std::strtoul(count->c_str(), nullptr, 10));
        } else if (name == "child") {
            const std::string* steps = argument();
            return steps != nullptr && child(*steps);
        } else if (name == "quit") {
            // _exit neither flushes stdio nor runs destructors. The flush saves lines still in the
            // buffer; the skipped ~Probe leaves it to the kernel to close the device files.
            std::fflush(stdout);
            _exit(0);
        } else if (name == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(number_of(argument())));
        } else if (name == "serials") {
            serials();
        } else if (name == "descriptor") {
            const std::string* type = argument();
            const std::string* index = argument();
            return index != nullptr && descriptor(number_of(type), number_of(index));
        } else if (name == "usbfs") {
            const std::string* node = argument();
            return node != nullptr && usbfs_serial(*node);
        } else if (name == "watch") {
            watch(number_of(argument()));
        } else if (name == "hotplug") {
            return hotplug(number_of(argument()));
        } else if (name == "receive-within") {
            receive_within(number_of(argument()));
        } else if (name == "control") {
            const std::string* action = argument();
            const std::string* board = argument();
            return board != nullptr && control(*action + " " + *board + "\n");
        } else if (name == "await") {
            const std::string* port = argument();
            const std::string* state = argument();
            const std::string* ms = argument();
            return ms != nullptr && (*state == "present" || *state == "absent") &&
                   await(*port, *state == "present", number_of(ms));
        } else {
            return false;
        }
        return true;
    }

  private:
    // Null when nothing was opened yet, or when the current slot holds a failed or closed handle.
    libusb_device_handle* handle() const { return handles_.empty() ? nullptr : handles_[current_]; }

    void list() {
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &devices);
        for (ssize_t i = 0; i < count; ++i) {
            if (is_board(devices[i])) {
                std::printf("bus %03u device %03u port %s\n", libusb_get_bus_number(devices[i]),
                            libusb_get_device_address(devices[i]), port_path(devices[i]).c_str());
            }
        }
        // The 1 also drops the list's reference to each device. On an error count is negative, the
        // loop is skipped and devices is still null, which libusb accepts here.
        libusb_free_device_list(devices, 1);
    }

    bool open(const std::string& port) {
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &devices);
        // Stands as the printed result when no board sits at that port.
        int result = LIBUSB_ERROR_NOT_FOUND;
        libusb_device_handle* opened = nullptr;
        for (ssize_t i = 0; i < count; ++i) {
            if (is_board(devices[i]) && port_path(devices[i]) == port) {
                result = libusb_open(devices[i], &opened);
                break;
            }
        }
        // An opened handle keeps its own reference to the device, so the list can go before the
        // handle is used.
        libusb_free_device_list(devices, 1);
        // A failed open takes a slot too, so K in "use K" counts open steps, not successes. If
        // "open 1-9" fails and "open 1-1" works, the working handle is number 2.
        handles_.push_back(opened);
        current_ = handles_.size() - 1;
        report(("open " + port).c_str(), result);
        return true;
    }

    bool send(const std::string& hex) {
        std::array<unsigned char, PacketBytes> packet{};
        // Refuses half bytes and anything longer than a packet before a byte is sent; the second
        // test also keeps the loop below inside the array.
        if (hex.size() % 2 != 0 || hex.size() > 2 * packet.size()) {
            return false;
        }
        // Takes two digits per byte: "F0A1" puts 0xF0 in packet[0] and 0xA1 in packet[1]. The rest
        // stay zero from the initialisation.
        for (std::size_t i = 0; i < hex.size() / 2; ++i) {
            packet[i] =
                static_cast<unsigned char>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
        }
        int moved = 0;
        const int result = libusb_interrupt_transfer(handle(), EndpointOut, packet.data(),
                                                     PacketBytes, &moved, TimeoutMs);
        std::printf("send: %s %d\n", result_name(result), moved);
        return true;
    }

    void receive() {
        std::array<unsigned char, PacketBytes> packet{};
        int moved = 0;
        const int result = libusb_interrupt_transfer(handle(), EndpointIn, packet.data(),
                                                     PacketBytes, &moved, TimeoutMs);
        std::printf("receive: %s %d", result_name(result), moved);
        // Shows at most four bytes, and fewer when fewer arrived, so a failed read that moved
        // nothing prints none.
        for (int i = 0; i < std::min(moved, 4); ++i) {
            std::printf(" %02x", packet[static_cast<std::size_t>(i)]);
        }
        std::printf("\n");
    }

    bool exchanges(unsigned long count) {
        const auto start = std::chrono::steady_clock::now();
        for (unsigned long i = 0; i < count; ++i) {
            // Made anew for each round, because the reply is read into the same array and
            // overwrites the query.
            std::array<unsigned char, PacketBytes> packet{0xF0};  // the version query
            int moved = 0;
            if (libusb_interrupt_transfer(handle(), EndpointOut, packet.data(), PacketBytes, &moved,
                                          TimeoutMs) != 0 ||
                libusb_interrupt_transfer(handle(), EndpointIn, packet.data(), PacketBytes, &moved,
                                          TimeoutMs) != 0) {
                // i counts from 0, so it equals the number of complete exchanges before the
                // failure.
                std::printf("exchanges: failed at %lu\n", i);
                return true;
            }
        }
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("exchanges: %lu in %lld us\n", count, static_cast<long long>(took.count()));
        return true;
    }

    bool child(const std::string& steps) {
        std::fflush(stdout);
        std::vector<std::string> words{"/proc/self/exe"};
        // Cuts at commas: "open,1-1,claim" gives three words. With no comma left, find's npos is
        // cut down to the size, the rest becomes the last word, and from lands one past the size,
        // which ends the loop.
        for (std::size_t from = 0; from <= steps.size();) {
            const std::size_t comma = std::min(steps.find(',', from), steps.size());
            words.push_back(steps.substr(from, comma - from));
            from = comma + 1;
        }
        // Holds pointers into the strings of words, which must therefore be complete by now and
        // stay unchanged until the spawn.
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            return false;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child that was killed by a signal or exited with another status makes this step fail,
        // and with it the parent's run.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Port and device of every board on the list now.
    std::vector<std::string> places() {
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &devices);
        std::vector<std::string> found;
        for (ssize_t i = 0; i < count; ++i) {
            if (is_board(devices[i])) {
                found.push_back(place(devices[i]));
            }
        }
        libusb_free_device_list(devices, 1);
        // watch() searches these lists with binary_search, which needs them sorted.
        std::sort(found.begin(), found.end());
        return found;
    }

    void serials() {
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &devices);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            if (!is_board(devices[i]) || libusb_get_device_descriptor(devices[i], &descriptor)) {
                continue;
            }
            std::string serial = "none";
            libusb_device_handle* opened = nullptr;
            if (const int result = libusb_open(devices[i], &opened); result != 0) {
                serial = result_name(result);
            } else {
                // Index 0 in the device descriptor means there is no such string, so "none" stays
                // without a request to the board.
                if (descriptor.iSerialNumber != 0) {
                    // A string descriptor's length is one byte, at most 255; less two header
                    // bytes, that leaves 126 UTF-16 units, so the text and its terminator fit.
                    std::array<unsigned char, 256> text{};
                    const int length = libusb_get_string_descriptor_ascii(
                        opened, descriptor.iSerialNumber, text.data(), text.size());
                    serial = length < 0 ? result_name(length)
                                        : std::string(reinterpret_cast<char*>(text.data()),
                                                      static_cast<std::size_t>(length));
                }
                libusb_close(opened);
            }
            std::printf("%s serial %s\n", port_path(devices[i]).c_str(), serial.c_str());
        }
        libusb_free_device_list(devices, 1);
    }

    bool descriptor(unsigned long type, unsigned long index) {
        std::array<unsigned char, 255> bytes{};
        // String index 0 is the list of languages and is asked for with no language, as
        // libusb_get_descriptor does. The other strings need one, here 0x0409, US English.
        const int length =
            type == LIBUSB_DT_STRING && index != 0
                ? libusb_get_string_descriptor(handle(), static_cast<std::uint8_t>(index), 0x0409,
                                               bytes.data(), bytes.size())
                : libusb_get_descriptor(handle(), static_cast<std::uint8_t>(type),
                                        static_cast<std::uint8_t>(index), bytes.data(),
                                        bytes.size());
        std::printf("descriptor %lu %lu: %s\n", type, index,
                    length < 0 ? result_name(length) : hex(bytes.data(), length).c_str());
        return true;
    }

    // usbfs's synchronous control transfer, as programs without libusb issue it.
    static bool usbfs_serial(const std::string& node) {
        // The leading :: selects the system call over the member open(). usbfs refuses control
        // transfers on a file opened without write access.
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            std::printf("usbfs: cannot open %s\n", node.c_str());
            return true;
        }
        // Returns the number of bytes received, or -1 when the ioctl fails.
        const auto get = [fd](std::uint16_t value, std::uint16_t index, unsigned char* data,
                              std::uint16_t length) {
            usbdevfs_ctrltransfer transfer{};
            transfer.bRequestType = LIBUSB_ENDPOINT_IN;
            transfer.bRequest = LIBUSB_REQUEST_GET_DESCRIPTOR;
            transfer.wValue = value;
            transfer.wIndex = index;
            transfer.wLength = length;
            transfer.timeout = TimeoutMs;
            transfer.data = data;
            return ioctl(fd, USBDEVFS_CONTROL, &transfer);
        };
        std::array<unsigned char, 255> device{};
        std::array<unsigned char, 255> text{};
        std::string serial = "none";
        // The high byte of the value is the descriptor type, the low byte its index: 0x0100 for
        // the device. Fewer than 18 bytes is refused, since byte 16, the serial number's string
        // index, is read next.
        if (get(LIBUSB_DT_DEVICE << 8, 0, device.data(), 18) != 18) {
            serial = "no device descriptor";
        } else if (device[16] != 0) {
            const int length = get(static_cast<std::uint16_t>(LIBUSB_DT_STRING << 8 | device[16]),
                                   0x0409, text.data(), text.size());
            serial.clear();
            // Skips the length and type bytes, then keeps the low byte of each UTF-16LE unit. For
            // 06 03 53 00 31 00, i is 2 and 4, giving "S1".
            for (int i = 2; i + 1 < length; i += 2) {
                serial += static_cast<char>(text[static_cast<std::size_t>(i)]);
            }
        }
        std::printf("usbfs serial %s\n", serial.c_str());
        ::close(fd);
        return true;
    }

    // Compares successive sorted lists both ways. The device number is part of each entry, so a
    // board that returns at the same port under a new number shows as a change: "1-2 device 003"
    // becoming "1-2 device 004" prints an arrival and then a departure.
    void watch(unsigned long ms) {
        const Clock::time_point start = Clock::now();
        std::vector<std::string> seen = places();
        for (const std::string& present : seen) {
            std::printf("present %s\n", present.c_str());
        }
        while (ms_since(start) < static_cast<long long>(ms)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::vector<std::string> now = places();
            for (const std::string& came : now) {
                if (!std::binary_search(seen.begin(), seen.end(), came)) {
                    std::printf("%lld ms: arrived %s\n", ms_since(start), came.c_str());
                }
            }
            for (const std::string& gone : seen) {
                if (!std::binary_search(now.begin(), now.end(), gone)) {
                    std::printf("%lld ms: left %s\n", ms_since(start), gone.c_str());
                }
            }
            seen = now;
        }
    }

    bool hotplug(unsigned long ms) {
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
            std::printf("hotplug: not supported\n");
            return true;
        }
        // Passed to the callback by address, so it must live until the callback is deregistered at
        // the end of this method.
        Clock::time_point start = Clock::now();
        libusb_hotplug_callback_handle callback = 0;
        // Without the enumerate flag, boards already present are not announced, just changes from
        // now on.
        const int registered = libusb_hotplug_register_callback(
            context_,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, TOVARIN_USB_VID, TOVARIN_USB_PID, LIBUSB_HOTPLUG_MATCH_ANY,
            hotplug_event, &start, &callback);
        if (registered != 0) {
            std::printf("hotplug: %s\n", result_name(registered));
            return true;
        }
        while (ms_since(start) < static_cast<long long>(ms)) {
            // Callbacks run inside the call below. Its wait is kept to 10 ms so that the loop
            // looks at the deadline again even when no event comes.
            timeval wait{0, 10'000};
            libusb_handle_events_timeout_completed(context_, &wait, nullptr);
        }
        libusb_hotplug_deregister_callback(context_, callback);
        return true;
    }

    // MS must be above 0 for a bounded wait, as it goes to libusb unchanged. The time is printed
    // for failures too, so it shows how long a timeout or a disconnection took to be reported.
    void receive_within(unsigned long ms) {
        const Clock::time_point start = Clock::now();
        std::array<unsigned char, PacketBytes> packet{};
        int moved = 0;
        const int result = libusb_interrupt_transfer(
            handle(), EndpointIn, packet.data(), PacketBytes, &moved, static_cast<unsigned>(ms));
        std::printf("receive: %s %d after %lld ms\n", result_name(result), moved, ms_since(start));
    }

    static bool control(const std::string& line) {
        const char* path = std::getenv("TOVARIN_EMU_CONTROL");
        // Opening a FIFO for writing waits until some process has it open for reading.
        std::FILE* fifo = path != nullptr ? std::fopen(path, "w") : nullptr;
        if (fifo == nullptr) {
            return false;
        }
        const bool written = std::fputs(line.c_str(), fifo) >= 0;
        // fputs may do no more than fill the buffer, so a failed write can first show in fclose.
        // fclose stands first in the condition so that the file is closed even when fputs failed.
        return std::fclose(fifo) == 0 && written;
    }

    // Checks the state before the deadline, so there is at least one look even with MS at 0.
    // Running out of time is a printed result, not a failed step.
    bool await(const std::string& port, bool present, unsigned long ms) {
        const Clock::time_point start = Clock::now();
        while (true) {
            const std::vector<std::string> now = places();
            const bool there = std::any_of(now.begin(), now.end(), [&](const std::string& at) {
                // The space ends the port path: "1-1 " matches "1-1 device 002" but neither "1-10
                // device 005" nor "1-1.2 device 006".
                return at.starts_with(port + " ");
            });
            if (there == present) {
                std::printf("%s %s\n", port.c_str(), present ? "present" : "absent");
                return true;
            }
            if (ms_since(start) >= static_cast<long long>(ms)) {
                std::printf("%s not %s after %lu ms\n", port.c_str(),
                            present ? "present" : "absent", ms);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static void report(const char* what, int result) {
        std::printf("%s: %s\n", what, result_name(result));
    }

    libusb_context* context_ = nullptr;
    // One slot per "open" step, in order; slots are never removed.
    std::vector<libusb_device_handle*> handles_;
    // An index into handles_, meaningful once that has a slot. "open" moves it to the newest,
    // "use" to a chosen one.
    std::size_t current_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    Probe probe;
    // No increment here: step() moves at past the words it took.
    for (std::size_t at = 0; at < words.size();) {
        // Held before the call, because step() has moved at on by the time the message needs the
        // name.
        const std::string& name = words[at];
        if (!probe.step(words, at)) {
            std::fprintf(stderr, "usb_probe: cannot do '%s'\n", name.c_str());
            return 2;
        }
        // Lets a reader on a pipe see each step's result when it happens, and keeps it ahead of
        // what a later child prints to the same output.
        std::fflush(stdout);
    }
    return 0;
}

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

#include <libusb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/packet.h"

extern char** environ;

namespace {

constexpr int PacketBytes = static_cast<int>(PacketSize);
constexpr unsigned TimeoutMs = 300;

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

bool is_board(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    return libusb_get_device_descriptor(device, &descriptor) == 0 &&
           descriptor.idVendor == TOVARIN_USB_VID && descriptor.idProduct == TOVARIN_USB_PID;
}

class Probe {
  public:
    Probe() { libusb_init(&context_); }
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
        const std::string& name = words[at++];
        const auto argument = [&]() -> const std::string* {
            return at < words.size() ? &words[at++] : nullptr;
        };
        const bool needs_handle = name == "claim" || name == "release" || name == "close" ||
                                  name == "send" || name == "receive" || name == "exchanges";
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
            std::fflush(stdout);
            _exit(0);
        } else {
            return false;
        }
        return true;
    }

  private:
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
        libusb_free_device_list(devices, 1);
    }

    bool open(const std::string& port) {
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &devices);
        int result = LIBUSB_ERROR_NOT_FOUND;
        libusb_device_handle* opened = nullptr;
        for (ssize_t i = 0; i < count; ++i) {
            if (is_board(devices[i]) && port_path(devices[i]) == port) {
                result = libusb_open(devices[i], &opened);
                break;
            }
        }
        libusb_free_device_list(devices, 1);
        handles_.push_back(opened);
        current_ = handles_.size() - 1;
        report(("open " + port).c_str(), result);
        return true;
    }

    bool send(const std::string& hex) {
        std::array<unsigned char, PacketBytes> packet{};
        if (hex.size() % 2 != 0 || hex.size() > 2 * packet.size()) {
            return false;
        }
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
        for (int i = 0; i < std::min(moved, 4); ++i) {
            std::printf(" %02x", packet[static_cast<std::size_t>(i)]);
        }
        std::printf("\n");
    }

    bool exchanges(unsigned long count) {
        const auto start = std::chrono::steady_clock::now();
        for (unsigned long i = 0; i < count; ++i) {
            std::array<unsigned char, PacketBytes> packet{0xF0};  // the version query
            int moved = 0;
            if (libusb_interrupt_transfer(handle(), EndpointOut, packet.data(), PacketBytes, &moved,
                                          TimeoutMs) != 0 ||
                libusb_interrupt_transfer(handle(), EndpointIn, packet.data(), PacketBytes, &moved,
                                          TimeoutMs) != 0) {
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
        for (std::size_t from = 0; from <= steps.size();) {
            const std::size_t comma = std::min(steps.find(',', from), steps.size());
            words.push_back(steps.substr(from, comma - from));
            from = comma + 1;
        }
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
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    static void report(const char* what, int result) {
        std::printf("%s: %s\n", what, result_name(result));
    }

    libusb_context* context_ = nullptr;
    std::vector<libusb_device_handle*> handles_;
    std::size_t current_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    Probe probe;
    for (std::size_t at = 0; at < words.size();) {
        const std::string& name = words[at];
        if (!probe.step(words, at)) {
            std::fprintf(stderr, "usb_probe: cannot do '%s'\n", name.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}

// tovarin-emu's sendmsg: a udev event for a testbed monitor that closed after umockdev
// connected to it is dropped, where umockdev alone would abort the emulator; every other send
// keeps its outcome.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "temp_dir.h"
#include "uevent_delivery.h"

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }

  private:
    int fd_;
};

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// The testbed's root, as the emulator gives it, once for the whole run.
const TempDir& testbed_root() {
    static const TempDir root("tovarin-uevent");
    static const bool given = (tovarin_emu::deliver_uevents_under(root.path().string()), true);
    (void)given;
    return root;
}

struct Send {
    const char* name;
    std::string socket;  // the listener's path, under the testbed's root or beside it
    bool listener_closes;
    bool names_the_socket;  // umockdev's message names it
    ssize_t result;
    int error;
};

void PrintTo(const Send& send, std::ostream* out) {
    *out << send.name;
}

class UeventDelivery : public ::testing::TestWithParam<Send> {};

constexpr char Event[] = "libudev\0ACTION=remove\0DEVPATH=/devices/usb1/1-2";

// As umockdev sends: a datagram socket connected to the monitor's, then the send.
TEST_P(UeventDelivery, DropsOnlyTheEventOfATestbedMonitorThatWentAway) {
    const Send& send = GetParam();
    const TempDir& root = testbed_root();
    const TempDir beside("tovarin-uevent-beside");
    const std::string path =
        (send.socket.starts_with("beside/") ? beside / send.socket.substr(7) : root / send.socket)
            .string();
    const sockaddr_un address = address_of(path);
    FileDescriptor listener(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    const FileDescriptor sender(socket(AF_UNIX, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_EQ(connect(sender.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    if (send.listener_closes) {
        listener.reset();
    }

    iovec part{const_cast<char*>(Event), sizeof Event};
    msghdr message{};
    message.msg_name = send.names_the_socket ? const_cast<sockaddr_un*>(&address) : nullptr;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    errno = 0;
    const ssize_t sent = sendmsg(sender.get(), &message, 0);
    EXPECT_EQ(sent, send.result);
    EXPECT_EQ(errno, send.error) << std::strerror(errno);

    if (!send.listener_closes) {
        char got[sizeof Event + 16];
        ASSERT_EQ(recv(listener.get(), got, sizeof got, MSG_DONTWAIT),
                  static_cast<ssize_t>(sizeof Event));
        EXPECT_EQ(std::string(got, sizeof Event), std::string(Event, sizeof Event));
    }
}

constexpr auto Whole = static_cast<ssize_t>(sizeof Event);

INSTANTIATE_TEST_SUITE_P(
    Sends, UeventDelivery,
    ::testing::Values(
        Send{"monitor_listening", "event4", false, true, Whole, 0},
        Send{"monitor_went_away", "event17", true, true, Whole, 0},
        // Only a testbed's udev monitor is known to take a lost event in its stride.
        Send{"other_socket_of_the_testbed_went_away", "event4x", true, true, -1, ECONNREFUSED},
        Send{"socket_beside_the_testbed_went_away", "beside/event5", true, true, -1, ECONNREFUSED},
        Send{"unnamed_socket_went_away", "event6", true, false, -1, ECONNREFUSED}),
    [](const ::testing::TestParamInfo<Send>& info) { return std::string(info.param.name); });

}  // namespace

/*
 * Carries ioctls from the command to the emulated board by two routes. SocketServer listens on the
 * node's unix socket itself and serves each connection on its own thread; UmockdevHandler lets
 * umockdev do the socket work and reacts to its signals. Both keep one UsbBoard::Client per
 * connection, wrap the ioctl argument in a memory accessor, call the board and hand back its value
 * and errno. The client's pid is filled in only when process_vm_ is set, and is 0 otherwise.
 */
#include "transports.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "preload_protocol.h"

namespace tovarin_emu {
namespace {

// One message from the library and our answer; false when the connection is over.
bool serve_message(UsbBoard& board, int socket, UsbBoard::Client& client) {
    using namespace preload_protocol;
    Message request;
    if (!receive_message(socket, request)) {
        return false;  // the command closed the node, or exited
    }
    // This default is a failed call, -1 with EINVAL, and it is what Read and Write send back
    // unchanged; only Ioctl overwrites it.
    Message reply{Done, static_cast<unsigned long>(-1), EINVAL};
    switch (request.kind) {
        case Ioctl: {
            // The accessor shares the socket with the request, so any memory traffic has to finish
            // before the Done reply, which lets the command's call return.
            SocketIoctlMemory memory(socket, request.arg2, client.pid);
            const UsbBoard::Result result = board.ioctl(client, request.arg1, memory);
            reply.arg1 = static_cast<unsigned long>(result.value);
            reply.arg2 = static_cast<unsigned long>(result.error);
            break;
        }
        case Read:
        case Write:
            break;  // libusb reads the descriptors from sysfs, never from the node
        default:
            return false;  // not a protocol we know: the library ends the command, saying so
    }
    return send_message(socket, reply);
}

}  // namespace

bool SocketServer::start(UMockdevTestbed* testbed, std::string& error) {
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    // substr(1) drops the leading slash of the node's path. With an absolute right-hand side,
    // operator/ would discard the testbed's root.
    const std::filesystem::path path =
        std::filesystem::path(root) / "ioctl" / std::string(UsbBoard::DevNode).substr(1);
    g_free(root);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= because strcpy also stores a terminating null: a path of exactly sizeof
    // sun_path characters would write one byte too many.
    if (path.string().size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path.string();
        return false;
    }
    std::strcpy(address.sun_path, path.c_str());
    std::error_code made;
    std::filesystem::create_directories(path.parent_path(), made);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stop_ = eventfd(0, EFD_CLOEXEC);
    // A failure here leaves the descriptors open for the destructor to close. The thread starts
    // only after listen() succeeds, so the destructor then finds nothing to join.
    if (made || listener_ < 0 || stop_ < 0 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
        error = "cannot listen on " + path.string() + ": " +
                (made ? made.message() : std::string(std::strerror(errno)));
        return false;
    }
    acceptor_ = std::thread([this] { accept_connections(); });
    return true;
}

// The order matters: once the acceptor is joined, no new socket or server thread can appear, so
// the two loops below see complete lists.
SocketServer::~SocketServer() {
    if (acceptor_.joinable()) {
        const std::uint64_t one = 1;
        if (write(stop_, &one, sizeof one) == sizeof one) {
            acceptor_.join();
        } else {
            acceptor_.detach();
        }
    }
    {
        // Normally the command has exited and every connection has ended already.
        const std::lock_guard guard(sockets_mutex_);
        // shutdown() makes a blocked recv() return 0, which ends that connection's serve() loop;
        // serve() itself closes the descriptor. The lock must be released before the joins, since
        // serve() takes it on its way out.
        for (const int socket : sockets_) {
            shutdown(socket, SHUT_RDWR);
        }
    }
    for (std::thread& server : servers_) {
        server.join();
    }
    for (const int fd : {listener_, stop_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void SocketServer::accept_connections() {
    std::array<pollfd, 2> watched{{{stop_, POLLIN, 0}, {listener_, POLLIN, 0}}};
    while (true) {
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop event is checked before the listener, so a pending connection can't delay
        // shutdown. Its counter is never read and therefore stays readable.
        if (watched[0].revents != 0) {
            return;
        }
        const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        const bool known =
            process_vm_ && getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
        {
            // The socket is listed before its thread starts, so that serve() is certain to find it
            // when it erases it.
            const std::lock_guard guard(sockets_mutex_);
            sockets_.push_back(socket);
        }
        servers_.emplace_back([this, socket, pid = known ? peer.pid : 0] { serve(socket, pid); });
    }
}

// The Client lives on this thread's stack, so board state tied to it lasts exactly as long as the
// connection.
void SocketServer::serve(int socket, pid_t pid) {
    UsbBoard::Client client;
    client.pid = pid;
    while (serve_message(board_, socket, client)) {
    }
    // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
    // number that has been closed and perhaps reused.
    const std::lock_guard guard(sockets_mutex_);
    std::erase(sockets_, socket);
    close(socket);
}

// ---- UMockdevIoctlBase ----------------------------------------------------------------

namespace {
constexpr const char* ClientKey = "tovarin-emu-client";
}  // namespace

bool UmockdevHandler::attach(UMockdevTestbed* testbed, std::string& error) {
    handler_.reset(umockdev_ioctl_base_new());
    // The signals are connected before the handler is attached, so no client can arrive unnoticed.
    // They carry a raw this, so the object must not move afterwards.
    g_signal_connect(handler_.get(), "client-connected", G_CALLBACK(on_client_connected), this);
    g_signal_connect(handler_.get(), "handle-ioctl", G_CALLBACK(on_ioctl), this);
    GErrorPtr failure;
    if (!umockdev_testbed_attach_ioctl(testbed, UsbBoard::DevNode, handler_.get(),
                                       GErrorOut(failure))) {
        error = failure ? failure->message : "umockdev refused the ioctl handler";
        return false;
    }
    // Whatever sockets exist now are not clients.
    peers_.newest_peer();
    return true;
}

UmockdevHandler::~UmockdevHandler() {
    if (handler_) {
        // Something else may still hold a reference to the handler object; without the disconnect,
        // a later signal would call into a destroyed UmockdevHandler.
        g_signal_handlers_disconnect_by_data(handler_.get(), this);
    }
}

UsbBoard::Client& UmockdevHandler::client_of(UMockdevIoctlClient* client) {
    auto* state = static_cast<UsbBoard::Client*>(g_object_get_data(G_OBJECT(client), ClientKey));
    if (state == nullptr) {
        state = new UsbBoard::Client;
        // The GObject owns the state and deletes it when it is finalized, so the returned
        // reference is valid only while the client object lives.
        g_object_set_data_full(G_OBJECT(client), ClientKey, state,
                               [](gpointer p) { delete static_cast<UsbBoard::Client*>(p); });
    }
    return *state;
}

void UmockdevHandler::on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                          gpointer self_pointer) {
    auto& self = *static_cast<UmockdevHandler*>(self_pointer);
    self.client_of(client).pid = self.process_vm_ ? self.peers_.newest_peer() : 0;
}

gboolean UmockdevHandler::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                   gpointer self_pointer) {
    auto& self = *static_cast<UmockdevHandler*>(self_pointer);
    UsbBoard::Client& state = self.client_of(client);
    UmockdevIoctlMemory memory(umockdev_ioctl_client_get_arg(client), state.pid);
    const UsbBoard::Result result =
        self.board_.ioctl(state, umockdev_ioctl_client_get_request(client), memory);
    // Completing the call sends the result to the command, and returning TRUE tells umockdev that
    // the ioctl has been handled here.
    umockdev_ioctl_client_complete(client, result.value, result.error);
    return TRUE;
}

}  // namespace tovarin_emu

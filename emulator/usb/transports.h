#pragma once

// The two ways the command's ioctls on the device node reach UsbBoard::ioctl(). Both serve
// the unix socket that umockdev's preload library in the command connects to.

#include <sys/types.h>
#include <umockdev.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_memory.h"
#include "glib_ptr.h"
#include "usb_board.h"

namespace tovarin_emu {

// Threads of our own that speak the preload library's protocol, one per open device node:
// per ioctl one receive and one send. The default.
class SocketServer {
  public:
    SocketServer(UsbBoard& board, bool process_vm) : board_(board), process_vm_(process_vm) {}
    ~SocketServer();  // stops the thread
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Listens on the testbed's socket for the device node and starts serving.
    bool start(UMockdevTestbed* testbed, std::string& error);

  private:
    void accept_connections();
    void serve(int socket, pid_t pid);

    UsbBoard& board_;
    bool process_vm_;
    int listener_ = -1;
    int stop_ = -1;  // eventfd
    std::thread acceptor_;
    std::vector<std::thread> servers_;  // the acceptor's until it has stopped
    std::mutex sockets_mutex_;
    std::vector<int> sockets_;  // open connections, to cut at the stop
};

// umockdev's UMockdevIoctlBase: its public interface, at the price of its GLib machinery
// (a dozen system calls and a round of signal emission per ioctl, on umockdev's thread).
class UmockdevHandler {
  public:
    UmockdevHandler(UsbBoard& board, bool process_vm) : board_(board), process_vm_(process_vm) {}
    ~UmockdevHandler();
    UmockdevHandler(const UmockdevHandler&) = delete;
    UmockdevHandler& operator=(const UmockdevHandler&) = delete;

    bool attach(UMockdevTestbed* testbed, std::string& error);

  private:
    static void on_client_connected(UMockdevIoctlBase* base, UMockdevIoctlClient* client,
                                    gpointer self);
    static gboolean on_ioctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    UsbBoard::Client& client_of(UMockdevIoctlClient* client);

    UsbBoard& board_;
    bool process_vm_;
    GObjectPtr<UMockdevIoctlBase> handler_;
    PeerFinder peers_;  // umockdev's thread only
};

}  // namespace tovarin_emu

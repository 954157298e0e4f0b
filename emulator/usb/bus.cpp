// Boards on and off the testbed, and their device numbers.

#include "bus.h"

#include <algorithm>
#include <utility>

#include "glib_ptr.h"

namespace tovarin_emu {

Bus::Bus(UMockdevTestbed* testbed, unsigned reserved)
    : testbed_(testbed), last_given_(std::clamp(reserved, FirstDevice - 1, LastDevice)) {}

Bus::~Bus() {
    const std::lock_guard held(mutex_);
    if (idle_ != 0) {
        g_source_remove(idle_);
    }
}

bool Bus::plug_as(UsbBoard& board, unsigned device, std::string& error) {
    const std::string node = device_node(device);
    GErrorPtr failure;
    if (const auto old = handled_.find(node); old != handled_.end()) {
        // A number handed out again: the node of the device that had it is answered no more
        // (a node still open on it keeps its connection, and its ENODEV).
        umockdev_testbed_detach_ioctl(testbed_, node.c_str(), GErrorOut(failure));
        handled_.erase(old);
    }
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), board.handler(),
                                       GErrorOut(failure))) {
        error = failure ? failure->message : "umockdev refused the ioctl handler";
        return false;
    }
    handled_[node] = &board;
    // Answering before the entry appears: a program that sees it may open it at once.
    board.plugged(device);
    if (!umockdev_testbed_add_from_string(testbed_,
                                          board.identity().record(board.number(), device).c_str(),
                                          GErrorOut(failure))) {
        board.pulled();
        error = failure ? failure->message : "umockdev refused the device";
        return false;
    }
    in_use_[device] = true;
    devices_[&board] = device;
    return true;
}

bool Bus::plug(UsbBoard& board, std::string& error) {
    if (devices_.contains(&board)) {
        if (board.answering()) {
            return true;
        }
        unplug(board);  // it left by itself a moment ago: that entry goes first
    }
    return plug_as(board, next_device(), error);
}

void Bus::unplug(UsbBoard& board) {
    const auto entry = devices_.find(&board);
    if (entry == devices_.end()) {
        return;
    }
    board.pulled();
    const std::string path = sys_path(board.number());
    // The event carries the entry's properties, which it reads from the entry.
    umockdev_testbed_uevent(testbed_, path.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, path.c_str());
    in_use_[entry->second] = false;
    devices_.erase(entry);
}

void Bus::left(UsbBoard& board) {
    const std::lock_guard held(mutex_);
    left_.push_back(&board);
    if (idle_ == 0) {
        idle_ = g_idle_add(take_away_left, this);
    }
}

gboolean Bus::take_away_left(gpointer self_pointer) {
    auto& self = *static_cast<Bus*>(self_pointer);
    std::vector<UsbBoard*> boards;
    {
        const std::lock_guard held(self.mutex_);
        boards.swap(self.left_);
        self.idle_ = 0;
    }
    for (UsbBoard* board : boards) {
        if (!board->answering()) {  // unless plugged in again since
            self.unplug(*board);
        }
    }
    return G_SOURCE_REMOVE;
}

unsigned Bus::next_device() {
    unsigned device = last_given_;
    do {
        device = device >= LastDevice ? FirstDevice : device + 1;
    } while (in_use_[device]);
    last_given_ = device;
    return device;
}

}  // namespace tovarin_emu

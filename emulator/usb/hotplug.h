// Boards plugged in and pulled out while the command runs: at the times that --plug-at and
// --unplug-at give, and at once for each line "plug K" or "unplug K" written to the control
// FIFO (--control).
//
// A FIFO rather than signals: a line names its board, any program or shell writes one with a
// single write, and lines written in quick succession all arrive in order, where two quick
// signals of one kind would merge into one.

#pragma once

#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bus.h"
#include "options.h"
#include "usb_board.h"

namespace tovarin_emu {

// The environment variable that gives the command the control FIFO's absolute path.
inline constexpr const char* ControlVariable = "TOVARIN_EMU_CONTROL";

class Hotplug {
  public:
    // `boards[K - 1]` is board K; null for a board that --no-board keeps off the bus.
    Hotplug(Bus& bus, std::vector<UsbBoard*> boards, std::vector<PlugEvent> events);
    ~Hotplug();
    Hotplug(const Hotplug&) = delete;
    Hotplug& operator=(const Hotplug&) = delete;

    // Opens the control FIFO, made when missing (and then removed at the end); false, with a
    // message, when it cannot be used.
    bool open_control(const std::string& path, std::string& error);
    // The FIFO's absolute path; empty without one.
    const std::string& control_path() const { return control_path_; }

    // The command has started: the times count from now.
    void start();

    // Board `number`'s timed events whose time had not come, as the user gave them.
    std::vector<std::string> unfired(unsigned number) const;

  private:
    static gboolean on_timer(gpointer self);
    static gboolean on_control(gint fd, GIOCondition condition, gpointer self);
    void arm();
    void act(unsigned number, bool plug);
    void run_line(const std::string& line);

    Bus& bus_;
    std::vector<UsbBoard*> boards_;
    std::vector<PlugEvent> events_;  // by time; those of one time in the order given
    std::size_t next_ = 0;           // the first event still to come
    gint64 start_us_ = 0;
    guint timer_ = 0;

    std::string control_path_;
    bool made_fifo_ = false;
    int control_fd_ = -1;
    int keep_open_fd_ = -1;  // a writer of our own, so that a writer's close is no end of file
    guint control_source_ = 0;
    std::string pending_;  // a line not yet ended
};

}  // namespace tovarin_emu

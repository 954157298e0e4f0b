// A board on the fake bus with the tool's connection open, for the flash operations.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "board_on_fake_bus.h"
#include "flash/flash_read.h"
#include "flash/flash_write.h"
#include "tool_run.h"
#include "virtual_clock.h"

// Puts an emulated board on the fake bus and runs the flash operations on it through an open
// handle. open_board builds the whole state in a fixed order: restart, plug in the board, open the
// connection, then start the trace and empty the progress reports, so that opening leaves nothing
// in either record. SetUp does this without faults, and a test that wants faults calls open_board
// again, which replaces the first board. The wrappers pass the handle's connection, call state and
// access state along, so consecutive operations share them.
class FlashFixture : public testing::Test {
  protected:
    void SetUp() override { open_board(); }

    void open_board(tovarin_emu::Faults faults = {}) {
        process_.restart();
        process_.plug_board({}, std::move(faults));
        capture([this] { process_.open_connection(); });
        board().record_trace(true);
        progress_reports().clear();
        // As the console shows it: thousandths, and the position.
        handle().progress.set_label_callback(
            [](void*, std::uint32_t done, std::uint32_t total, const char*) {
                // The lambda is passed as a plain function pointer and cannot capture the fixture,
                // which is why the reports sit in static storage. Each entry pairs the thousandths
                // with the position: 32 of 100 is stored as {320, 32}.
                progress_reports().emplace_back(tovarin_permille(done, total), done);
            },
            nullptr);
    }

    tovarin_emu::Board& board() { return process_.board(); }
    tovarin_board& handle() { return process_.handle(); }
    tovarin::call::Call& call() { return handle().call; }

    // The flash layer's operations on the open handle, as the public calls run them.
    int read_flash(std::span<std::uint8_t> dst, std::uint32_t size, std::uint32_t address) {
        return tovarin::flash::read_flash(handle().connection, call(), handle().progress,
                                          handle().flash_access, dst, size, address);
    }
    int verify_flash(std::span<const std::uint8_t> expected, std::uint32_t size,
                     std::uint32_t address) {
        return tovarin::flash::verify_flash(handle().connection, call(), handle().progress,
                                            handle().flash_access, expected, size, address);
    }
    int read_core_info(std::uint32_t slot, tovarin_slot& info) {
        return tovarin::flash::read_core_info(handle().connection, call(), handle().flash_access,
                                              slot, info);
    }
    int write_flash(std::span<const std::uint8_t> data, std::uint32_t address) {
        return tovarin::flash::write_flash(handle().connection, call(), handle().progress,
                                           handle().flash_access, handle().unfinished, data,
                                           address);
    }
    int erase_flash(std::uint32_t size, std::uint32_t address) {
        return tovarin::flash::erase_flash(handle().connection, call(), handle().progress,
                                           handle().flash_access, handle().unfinished, size,
                                           address);
    }

    // Requests the board received, in order (replies left out).
    std::vector<tovarin_emu::PacketData> requests() const {
        // Keeps the host's packets from the trace in the order sent. The trace starts after the
        // connection is open, so on a new board entry 0 is the first request of the first
        // operation.
        std::vector<tovarin_emu::PacketData> sent;
        for (const auto& entry : process_.board().trace()) {
            if (entry.direction == tovarin_emu::Direction::HostToDevice) {
                sent.push_back(entry.bytes);
            }
        }
        return sent;
    }

    // One list for the whole program, created at first use. It survives from test to test, so
    // open_board clears it.
    static std::vector<std::pair<std::uint32_t, std::uint32_t>>& progress_reports() {
        static std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
        return reports;
    }

    FreshProcess process_;
};

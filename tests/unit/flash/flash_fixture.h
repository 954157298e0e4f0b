// A board on the fake bus with the tool's connection open, for the flash operations.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "board_on_fake_bus.h"
#include "link/progress.h"
#include "link/usb_connection.h"
#include "tool_run.h"
#include "virtual_clock.h"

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
        handle().progress.callback = [](void*, std::uint32_t done, std::uint32_t total,
                                        const char*) {
            progress_reports().emplace_back(tovarin_permille(done, total), done);
        };
    }

    tovarin_emu::Board& board() { return process_.board(); }
    tovarin_board& handle() { return process_.handle(); }

    // Requests the board received, in order (replies left out).
    std::vector<tovarin_emu::PacketData> requests() const {
        std::vector<tovarin_emu::PacketData> sent;
        for (const auto& entry : process_.board().trace()) {
            if (entry.direction == tovarin_emu::Direction::HostToDevice) {
                sent.push_back(entry.bytes);
            }
        }
        return sent;
    }

    static std::vector<std::pair<std::uint32_t, std::uint32_t>>& progress_reports() {
        static std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
        return reports;
    }

    FreshProcess process_;
};

// The board model plugged into the fake libusb, on the virtual clock: whole tool runs
// in-process, deterministic, with no real waiting.
#pragma once

#include "fake_libusb.h"
#include "tovarin_board.h"

class BoardOnFakeBus final : public fake_usb::Device {
  public:
    // Attaches itself to the fake bus and scripts the bus-level faults (no board, claim
    // refused, kernel driver bound, access denied).
    explicit BoardOnFakeBus(tovarin_emu::BoardConfig config = {}, tovarin_emu::Faults faults = {});
    ~BoardOnFakeBus() override;
    BoardOnFakeBus(const BoardOnFakeBus&) = delete;
    BoardOnFakeBus& operator=(const BoardOnFakeBus&) = delete;

    tovarin_emu::Board& board() { return board_; }
    const tovarin_emu::Board& board() const { return board_; }

    int out(std::span<const std::uint8_t> data, unsigned int timeout_ms, int& transferred) override;
    int in(std::span<std::uint8_t> buffer, unsigned int timeout_ms, int& transferred) override;

  private:
    tovarin_emu::Board board_;
};

// The run's state: everything one run of the tool changes, in the one object that
// tovarctl_main owns and hands down, and what an action's result means for the run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cli/console.h"
#include "cli/failure.h"
#include "cli/input_files.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "tovarin.h"

constexpr std::size_t TransferBufferSize = 0x2000000;
// A flash dump reads whole 32-byte units, and its last line shows 16 bytes: both may reach
// past a full buffer.
constexpr std::size_t FlashUnitSize = 32;
constexpr std::size_t TransferBufferSlack = std::max<std::size_t>(FlashUnitSize, 16);
using TransferBuffer = std::span<std::uint8_t, TransferBufferSize + TransferBufferSlack>;

// The board's status as read once at start-up.
struct DeviceStatus {
    tovarin_status flags{};
    bool read = false;  // false: the query got no answer, and the values mean nothing
};

// What a failed action left, for a run of several boards' summary.
struct FirstFailure {
    std::string option;  // empty: no action failed
    ActionFailure failure;
    bool left_range = false;
    bool erased = false;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// One run, from the command line to the exit status. The signal handlers reach its
// `interrupt` alone, through the pointer that interrupt.cpp keeps while the run goes on.
struct RunState {
    RunState(TransferBuffer file, TransferBuffer image) : file_buffer(file), image_buffer(image) {}
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    ActionFailure failure;           // why the running action failed, for programs
    Console console{failure};        // the people's stream, the progress line, the error lines
    JsonReport report;               // --json's lines
    Interrupt interrupt;             // what a signal asked for, and what a late one says
    InputFiles inputs;               // the input files opened before the board
    tovarin_board* board = nullptr;  // open once the plan is accepted; null if no action needs it
    DeviceStatus status;
    std::uint32_t address = 0;  // carried from one action to the next
    std::uint32_t length = 0;   // 0: "not set", where an action has a default
    bool verify = false;        // every programming action reads back what it wrote
    FirstFailure first_failure;
    // The progress callback of a board in a run of several; null: the console's own.
    tovarin_phase_progress_fn progress = nullptr;
    void* progress_user = nullptr;
    TransferBuffer file_buffer;
    TransferBuffer image_buffer;
};

enum class ActionResult {
    done,
    failed,       // the device operation (or a refusal of it) failed; the run goes on
    file_failed,  // a file could not be opened: the run ends at once with -1
};

// What must hold after every run, whatever the input: each check ends the process with a
// trap and a line naming what broke and the command line that broke it.
#pragma once

#include <string>
#include <vector>

#include "board_setup.h"
#include "faulty_link.h"
#include "fuzz_input.h"
#include "sandbox.h"
#include "tovarin_board.h"

namespace tool_fuzz {

struct FinishedRun {
    const Plan& plan;
    std::vector<std::string> words;  // as run
    int status = 0;
};

[[noreturn]] void broken(const FinishedRun& run, const std::string& what);

// The exit status is 0, 1 or -1; a run that ends with 0 or 1 has released the device and the
// library; after any run, with the -1 exits closed as a process exit would, no handle or
// context is left or closed twice and no descriptor is left open.
void check_ending(const FinishedRun& run, bool released, int descriptors_before);

// No flash byte changes outside the slots that the command line names for programming.
void check_flash(const FinishedRun& run, const tovarin_emu::Board& board, const SlotHeads& heads);

// The board records no protocol violation that the injected faults cannot explain.
void check_protocol(const FinishedRun& run, const tovarin_emu::Board& board,
                    const FaultyLink& link);

// With --verify and no fault but the corrupt write, a byte written wrong fails the run.
void check_verification(const FinishedRun& run, const FaultyLink& link);

// A file that the command line names is as it was before the run, or holds exactly the bytes
// of one range that the run announced for it, as the board holds them; in a run that exits 0
// those of the last such range; what a failed read kept beside it ("<name>.partial") is the
// start of that range; a slot image that --makeslot wrote holds whole sectors. Nothing is left
// in the folder but the inputs, the named files and what failed reads kept.
void check_output_files(const FinishedRun& run, tovarin_emu::Board& board, const FaultyLink& link,
                        const FileSnapshot& before);

}  // namespace tool_fuzz

// What must hold after every run, whatever the input: each check ends the process with a
// trap and a line naming what broke and the command line that broke it.
#pragma once

#include <string>
#include <vector>

#include "board_setup.h"
#include "faulty_link.h"
#include "fuzz_input.h"
#include "run_report.h"
#include "sandbox.h"
#include "tovarin_board.h"

namespace tool_fuzz {

struct FinishedRun {
    const Plan& plan;
    std::vector<std::string> words;  // as run
    int status = 0;
    bool json = false;  // the standard output carries the report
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

// Under --json the standard output holds JSON objects only, and the "end" object, last, names
// the run's status.
void check_report(const FinishedRun& run, const RunReport& report);

// An input file that cannot be read refuses the command line before the board is opened: a
// run whose "end" names a file ran no action and sent the board nothing, and an action fails
// to open an input only when an earlier action of the run writes that file.
void check_early_refusal(const FinishedRun& run, const RunReport& report,
                         const tovarin_emu::Board& board);

// Every file the command line may name holds what the last action that wrote it reported, the
// board's bytes where a read got them; a ".partial" file holds what its failed read got.
void check_output_files(const FinishedRun& run, const RunReport& report, tovarin_emu::Board& board,
                        const FaultyLink& link, const FileSnapshot& before);

// Nothing is left in the folder but the inputs, the named files and what failed writes kept.
void check_leftovers(const FinishedRun& run, const RunReport& report);

}  // namespace tool_fuzz

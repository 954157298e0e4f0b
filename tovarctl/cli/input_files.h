// The files a plan reads, opened before the board is opened and kept for their actions, so that
// a name that cannot be read costs no earlier action.
#pragma once

#include <utility>
#include <vector>

#include "cli/file_handle.h"

struct Plan;

class InputFiles {
  public:
    // Files opened early, each for the one argument (the word of the command line) that names
    // it.
    void keep(const char* argument, File file) { kept_.emplace_back(argument, std::move(file)); }
    // The file opened for `argument`, once; null when it was not opened early.
    File take(const char* argument);

  private:
    std::vector<std::pair<const char*, File>> kept_;
};

// What an early look at an input file found.
struct InputCheck {
    const char* name = nullptr;  // the argument that cannot be read; null when all can
    int error = 0;               // why, as errno says it
};

// Opens, in the order of the command line, every input file of the plan that is a regular
// file, and keeps it in `files` for its action; checks that every other one can be read at
// all. Not opened early, and opened by their actions as before: the standard input (which an
// open would not check and a read would consume); FIFOs and devices (whose open may wait for a
// writer, or do something); a file that an earlier action of the plan writes (by its name, as
// the same file under another name, or the same name in the same folder: it may not exist yet,
// and its bytes are those the action wrote); and, when the process has no descriptor left for
// them, the rest. The first input that cannot be read ends the check.
InputCheck open_inputs(const Plan& plan, InputFiles& files);

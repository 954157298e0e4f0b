// The input files opened before the board is opened, kept for their actions.
#pragma once

#include <utility>
#include <vector>

#include "cli/file_handle.h"

class InputFiles {
  public:
    // Files opened early, each for the one argument (the word of the command line) that names
    // it.
    void keep(const char* argument, File file) { kept_.emplace_back(argument, std::move(file)); }

    // The file opened for `argument`, once; null when it was not opened early.
    File take(const char* argument) {
        for (auto& [name, file] : kept_) {
            if (name == argument && file) {
                return std::move(file);
            }
        }
        return nullptr;
    }

  private:
    std::vector<std::pair<const char*, File>> kept_;
};

// The input files opened before the board is opened, kept for their actions, and the bytes
// of the inputs that a run of several boards reads once for all of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cli/file_handle.h"

// An input's bytes, read once before several boards are opened and shared by them unchanged.
struct LoadedInput {
    std::vector<std::uint8_t> bytes;           // as far as any action reads
    std::optional<std::int64_t> regular_size;  // a regular file's size; none for a stream
};

// An input as an action reads it: a file, or bytes loaded before the boards were opened,
// read from the start by each action that takes it.
class Input {
  public:
    Input() = default;
    explicit Input(File file) : file_(std::move(file)) {}
    explicit Input(std::shared_ptr<const LoadedInput> loaded) : loaded_(std::move(loaded)) {}

    explicit operator bool() const { return file_ != nullptr || loaded_ != nullptr; }
    // The open file; null for loaded bytes.
    std::FILE* file() const { return file_.get(); }
    const LoadedInput* loaded() const { return loaded_.get(); }

    // Copies the next of the loaded bytes into `into`; how many.
    std::size_t take(std::span<std::uint8_t> into) {
        const std::span<const std::uint8_t> rest = std::span(loaded_->bytes).subspan(at_);
        const std::size_t count = std::min(rest.size(), into.size());
        std::copy_n(rest.begin(), count, into.begin());
        at_ += count;
        return count;
    }
    void reset() {
        file_.reset();
        loaded_.reset();
    }

  private:
    File file_;
    std::shared_ptr<const LoadedInput> loaded_;
    std::size_t at_ = 0;
};

class InputFiles {
  public:
    InputFiles() = default;
    InputFiles(const InputFiles&) = delete;
    InputFiles& operator=(const InputFiles&) = delete;

    // Files opened early, each for the one argument (the word of the command line) that names
    // it.
    void keep(const char* argument, File file) { kept_.emplace_back(argument, std::move(file)); }
    // The bytes of `argument`, read once for every board.
    void share(const char* argument, std::shared_ptr<const LoadedInput> loaded) {
        loaded_.emplace_back(argument, std::move(loaded));
    }

    // The loaded bytes of `from`, shared.
    void share_loaded(const InputFiles& from) { loaded_ = from.loaded_; }

    // The input for `argument`: its loaded bytes, or the file opened for it early (once);
    // empty when neither.
    Input take(const char* argument) {
        for (const auto& [name, loaded] : loaded_) {
            if (name == argument) {
                return Input(loaded);
            }
        }
        for (auto& [name, file] : kept_) {
            if (name == argument && file) {
                return Input(std::move(file));
            }
        }
        return {};
    }

  private:
    std::vector<std::pair<const char*, File>> kept_;
    std::vector<std::pair<const char*, std::shared_ptr<const LoadedInput>>> loaded_;
};

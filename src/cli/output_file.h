// Output files that replace their target only once complete.
//
// A failed read must never destroy the file it was meant to replace.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// A regular target (or one that does not exist yet) is written to a temporary file beside it
// and renamed over it at the end; any other target (a device, a FIFO, the tool's own standard
// output), or one in a folder that takes no new file, is written directly. Closing without
// finish_output() removes the temporary file.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The ".partial" file that finish_output() kept the bytes in; empty when it kept none.
    const std::string& partial_name() const { return partial_; }

  private:
    friend bool open_output(const char* name, OutputFile& file);
    friend bool finish_output(OutputFile& file, std::span<const std::uint8_t> bytes, bool complete,
                              std::uint32_t& written);

    std::string name_;       // as the user typed it
    std::string target_;     // what gets replaced: the name, or the file its link points to
    std::string temporary_;  // empty when the target is written directly
    std::string partial_;
    int descriptor_ = -1;
};

// False when the file cannot be written at all; nothing has been changed then.
bool open_output(const char* name, OutputFile& file);

// Writes the bytes. When `complete` and they all reached the disk, they replace the target;
// otherwise the target stays as it was and the bytes are kept as "<target>.partial", which
// one line on the error stream names. `written` gets the count that reached the file.
// True when the target now holds the bytes (a direct target: when they were all written).
bool finish_output(OutputFile& file, std::span<const std::uint8_t> bytes, bool complete,
                   std::uint32_t& written);

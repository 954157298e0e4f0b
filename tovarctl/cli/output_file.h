// Output files that replace their target only once complete.
//
// A failed read must never destroy the file it was meant to replace.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include <cstdint>
#include <span>
#include <string>

class Console;
class Interrupt;

// A regular target (or one that does not exist yet) is written to a temporary file beside it
// and renamed over it at the end. Where the folder takes no new file, the bytes wait in the
// caller's buffer and the target is written only after a complete read; a link that points
// nowhere is written through only then, too. Any other target (a device, a FIFO) is written
// directly. Any name of the standard output, or of the file or pipe it is connected to, is
// written through it: never reopened, never cut short.
// Closing without finish_output() removes the temporary file.
class OutputFile {
  public:
    // Says what went wrong on `console`; a late signal removes the temporary file through
    // `interrupt`.
    OutputFile(Console& console, Interrupt& interrupt) : console_(console), interrupt_(interrupt) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The ".partial" file that finish_output() kept the bytes in; empty when it kept none.
    const std::string& partial_name() const { return partial_; }

  private:
    friend bool open_output(const char* name, OutputFile& file);
    friend bool finish_output(OutputFile& file, std::span<const std::uint8_t> bytes, bool complete,
                              std::uint32_t& written);

    enum class Way : std::uint8_t {
        beside,    // a temporary file beside the target, renamed over it
        deferred,  // nothing open yet; the target is written after a complete read
        direct,    // the target itself, opened at once
        standard,  // the standard output, never closed here
    };

    Console& console_;
    Interrupt& interrupt_;
    std::string name_;       // as the user typed it
    std::string target_;     // what gets replaced: the name, or the file its link points to
    std::string temporary_;  // only while a temporary file exists
    Way way_ = Way::direct;
    bool fresh_ = false;   // behind a link that points nowhere: nothing may appear but the file
    std::string partial_;  // where the bytes of a failed read were kept, if anywhere
    int descriptor_ = -1;
};

// False when the file cannot be written at all, with errno saying why; nothing has been
// changed then.
bool open_output(const char* name, OutputFile& file);

// Writes the bytes. When `complete` and they all reached the disk, they replace the target;
// otherwise the target stays as it was and the bytes are kept in the first free
// "<target>.partial", "<target>.partial.1", ..., which one line on the error stream names.
// `written` gets the count that reached the file. True when the target now holds the bytes
// (a direct target: when they were all written).
bool finish_output(OutputFile& file, std::span<const std::uint8_t> bytes, bool complete,
                   std::uint32_t& written);

#ifndef _WIN32
// The kernel's rule for links in a sticky folder that everyone may write (protected_symlinks):
// such a link is followed only by its owner, or when the folder's owner owns it too.
bool link_may_be_followed(uid_t follower, uid_t link_owner, const struct stat& folder);
#endif

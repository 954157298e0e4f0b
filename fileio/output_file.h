// Output files that replace their target only once complete.
//
// A failed read must never destroy the file it was meant to replace. The rules, for the tool
// and the window alike:
//
// - A regular target (or one that does not exist yet) is written to a temporary file in the
//   same folder (its name shortened where the folder's name limit asks for it), synced, and
//   renamed over the target only when the bytes are complete. An existing target keeps its
//   mode (and its owner, where the process may keep it); a new one gets 0666 less the umask.
// - Where no file can be made beside the target (a read-only folder holding a file the user
//   may write, no free inode), the bytes wait in the caller's buffer and the target is written
//   in place only when they are complete, after the room for them has been reserved.
// - A symbolic link stays a link: the file it ends at (after any chain of links) is the
//   target, and the temporary file and the ".partial" are made beside that file. A link that
//   points nowhere gets its file only from complete bytes. A link in a sticky folder that
//   everyone may write is followed only where the kernel would follow it.
// - Any other target (a device, a FIFO) is written directly.
// - Any name of the standard output, or of the file or pipe it is connected to, is written
//   through descriptor 1: never reopened, never cut short.
// - Bytes that are not complete, or that could not all be written, never replace the target:
//   they are kept in the first of "<target>.partial", "<target>.partial.1", ... that does not
//   exist yet (an older one is never replaced), or where no such name fits, in the temporary
//   file.
//
// The layer says nothing itself. What happens that the user should hear of comes to the
// owner's `notice` hook as an OutputNotice, for it to put into its own words; the temporary
// file's name comes to the `temporary` hook, for a process that may end without unwinding (a
// late signal) to remove it.
//
// Use (one target, one set of bytes):
//
//     fileio::OutputFile file({.notice = say, .temporary = remember});
//     if (!file.open(name)) { /* errno says why; nothing was changed */ }
//     ... get the bytes ...
//     const bool replaced = file.finish(bytes, /*complete=*/read_ok);
//     // file.written(): what reached a file; file.partial_name(): where it was kept instead
//
// An OutputFile destroyed without finish() removes its temporary file. One thread at a time.
// On Windows links are not followed and modes are not kept, and a target that another handle
// holds open cannot be renamed over: its bytes are then kept beside it.
//
// The layer's other headers: standard_streams.h (the streams under any of their names, and
// the ones a process found closed), file_identity.h (whether two names, or a name and a
// stream, are one file), links.h (following links as an open would).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace fileio {

// What finishing an output has to tell the user.
enum class OutputEvent : std::uint8_t {
    cannot_open,      // the target could not be opened to be written in place; `error` says why
    cannot_write,     // writing, syncing, cutting or renaming failed; `error` says why
    kept,             // the target is unchanged; `kept` of the `given` bytes are in `where`
    lost,             // the target is unchanged; the `given` bytes could not be kept beside it
    nothing_given,    // the target is unchanged; there were no bytes to keep
    link_to_nowhere,  // the link points nowhere and stays so; the `given` bytes were not kept
    no_room,          // the target is unchanged; its file system has no room for the bytes
};

struct OutputNotice {
    OutputEvent event = OutputEvent::kept;
    std::string_view name;   // the output's name, as open() got it
    int error = 0;           // an errno value, for cannot_open and cannot_write
    std::size_t given = 0;   // the bytes finish() was given
    std::size_t kept = 0;    // for kept: the bytes that `where` holds
    std::string_view where;  // for kept: the ".partial" (or temporary) file that holds them
};

struct OutputHooks {
    // Each notice as it happens; a finish() may give two (cannot_write, then kept). May be
    // empty.
    std::function<void(const OutputNotice&)> notice;
    // The temporary file now being written (null: none any more that is the layer's to
    // remove). The name is valid only during the call. May be empty.
    std::function<void(const char* name)> temporary;
};

class OutputFile {
  public:
    explicit OutputFile(OutputHooks hooks = {}) : hooks_(std::move(hooks)) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Prepares the writing of `name`. False when it cannot be written at all, with errno
    // saying why (EISDIR for a folder, EACCES for a file the user may not write or a link the
    // kernel would not follow, ENAMETOOLONG, ...); nothing has been changed then.
    bool open(const char* name);

    // Writes `bytes`. When `complete` and they all reached the disk, they replace the target;
    // otherwise the target stays as it was and the bytes are kept beside it (see above),
    // which a notice says. True when the target now holds the bytes (a device or the
    // standard output: when they were all written). Once per open().
    bool finish(std::span<const std::uint8_t> bytes, bool complete);

    // After finish(): the bytes that reached a file (the target, the ".partial" or the
    // temporary file).
    std::size_t written() const { return written_; }
    // After finish(): the ".partial" (or temporary) file that kept the bytes; empty when none
    // did.
    const std::string& partial_name() const { return partial_; }

  private:
    enum class Way : std::uint8_t {
        beside,    // a temporary file beside the target, renamed over it
        deferred,  // nothing open yet; the target is written after a complete read
        direct,    // the target itself, opened at once
        standard,  // the standard output, never closed here
    };

    void forget_temporary();

    OutputHooks hooks_;
    std::string name_;       // as the caller gave it
    std::string target_;     // what gets replaced: the name, or the file its link points to
    std::string temporary_;  // only while a temporary file exists
    Way way_ = Way::direct;
    bool fresh_ = false;   // behind a link that points nowhere: nothing may appear but the file
    std::string partial_;  // where the bytes were kept instead, if anywhere
    std::size_t written_ = 0;
    int descriptor_ = -1;
};

}  // namespace fileio

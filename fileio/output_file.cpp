// Output files written beside their target and renamed over it.
//
// The POSIX calls that replacing a file needs; on Windows the few that it lacks have their
// counterparts below.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "links.h"
#include "standard_streams.h"

namespace fileio {
namespace {

constexpr int StandardOutput = 1;
constexpr std::string_view TemporarySuffix = ".XXXXXX";
constexpr int MaxPartialNumber = 999;  // beyond that, the folder is full of earlier failures

#ifdef _WIN32
// Binary: no line-end translation. Not inherited by the programs a process might start.
constexpr int DirectOpenFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_NOINHERIT;
constexpr int ExclusiveOpenFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_NOINHERIT;

// Windows' rename refuses an existing target.
bool replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Without MOVEFILE_REPLACE_EXISTING the move refuses a name that is taken.
bool rename_exclusively(const char* from, const char* to) {
    if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    const DWORD error = GetLastError();
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return false;
}

bool sync_to_disk(int descriptor) {
    return _commit(descriptor) == 0;
}

void prepare_standard_output() {
    _setmode(StandardOutput, _O_BINARY);
}

std::size_t name_limit(const std::string&) {
    return MAX_PATH - 1;
}

// Windows has no inode numbers to compare, and renaming over a file that another handle holds
// open fails there: the bytes are then kept beside it, the file is not lost.
bool is_standard_stream(const struct stat&) {
    return false;
}

// POSIX modes are left as they come: the target is replaced by a file of the user's defaults.
void take_mode(int, const struct stat*) {}

constexpr int InPlaceOpenFlags = O_RDWR | O_BINARY | O_NOINHERIT;

// No reservation without growing the file: the bytes go in as they did before.
bool reserve_room(int, std::size_t) {
    return true;
}

bool cut_to(int descriptor, std::size_t size) {
    const errno_t error = _chsize_s(descriptor, static_cast<long long>(size));
    errno = error;
    return error == 0;
}
#else
constexpr int DirectOpenFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr int ExclusiveOpenFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
// Read access too: a file system without fallocate has its room reserved by reading and
// writing single bytes.
constexpr int InPlaceOpenFlags = O_RDWR | O_CLOEXEC;

bool replace_file(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}

// A rename that refuses a name that is taken; where the folder cannot do that, a second name
// (which cannot take an existing one's place either), then the first name goes.
bool rename_exclusively(const char* from, const char* to) {
#ifdef __linux__
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
#endif
    if (link(from, to) != 0) {
        return false;
    }
    unlink(from);
    return true;
}

bool sync_to_disk(int descriptor) {
    return fsync(descriptor) == 0;
}

void prepare_standard_output() {}

std::size_t name_limit(const std::string& folder) {
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// Renaming over the file that our own standard output or error writes to would cut those
// streams off from it.
bool is_standard_stream(const struct stat& info) {
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open_info {};
        if (fstat(stream, &open_info) == 0 && open_info.st_dev == info.st_dev &&
            open_info.st_ino == info.st_ino) {
            return true;
        }
    }
    return false;
}

// Room for the file's first `size` bytes, taken before any of its old bytes change.
bool reserve_room(int descriptor, std::size_t size) {
    if (size == 0) {
        return true;
    }
#ifdef __linux__
    if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return false;
    }
#endif
    // Without it, the file grows to the new length at once, and shrinks back if it cannot.
    struct stat before {};
    if (fstat(descriptor, &before) != 0) {
        return false;
    }
    const int error = posix_fallocate(descriptor, 0, static_cast<off_t>(size));
    if (error == 0) {
        return true;
    }
    if (before.st_size < static_cast<off_t>(size) && ftruncate(descriptor, before.st_size) != 0) {
        errno = 0;  // the growth stays; the old bytes are all still there
    }
    errno = error;
    return false;
}

bool cut_to(int descriptor, std::size_t size) {
    return ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

// What a plain fopen would have given a new file, or what the replaced one had.
void take_mode(int descriptor, const struct stat* replaced) {
    if (replaced == nullptr) {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
        return;
    }
    if (replaced->st_uid != geteuid() || replaced->st_gid != getegid()) {
        // Only possible with the privilege to do so; otherwise the new file is the user's.
        if (fchown(descriptor, replaced->st_uid, replaced->st_gid) != 0) {
            errno = 0;
        }
    }
    fchmod(descriptor, replaced->st_mode & 07777);
}
#endif

// A temporary file beside `target`, its name shortened to fit the folder's limit; the
// descriptor, or -1 with errno set.
int make_temporary(const std::string& target, std::string& temporary) {
    const std::string_view base = base_of(target);
    const std::size_t limit = name_limit(folder_of(target));
    if (limit <= TemporarySuffix.size()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const std::size_t kept = std::min(base.size(), limit - TemporarySuffix.size());
    std::string name = target.substr(0, target.size() - base.size());
    name += base.substr(0, kept);
    name += TemporarySuffix;
    const int descriptor = mkstemp(name.data());
    if (descriptor >= 0) {
        temporary = name;
    }
    return descriptor;
}

std::string partial_name(const std::string& target, int number) {
    std::string name = target + ".partial";
    if (number > 0) {
        name += "." + std::to_string(number);
    }
    return name;
}

bool write_all(int descriptor, std::span<const std::uint8_t> bytes, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            errno = EIO;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Says what happens to one output through its owner's hook.
class Teller {
  public:
    Teller(const OutputHooks& hooks, std::string_view name) : hooks_(hooks), name_(name) {}

    void tell(OutputNotice notice) const {
        if (hooks_.notice) {
            notice.name = name_;
            hooks_.notice(notice);
        }
    }
    void tell(OutputEvent event, int error = 0, std::size_t given = 0) const {
        OutputNotice notice;
        notice.event = event;
        notice.error = error;
        notice.given = given;
        tell(notice);
    }
    void kept(std::size_t given, std::size_t kept, std::string_view where) const {
        OutputNotice notice;
        notice.event = OutputEvent::kept;
        notice.given = given;
        notice.kept = kept;
        notice.where = where;
        tell(notice);
    }

  private:
    const OutputHooks& hooks_;
    std::string_view name_;
};

// What follows the bytes before the file is closed.
enum class Ending : std::uint8_t {
    close,  // nothing more
    sync,   // onto the disk: only what is there may replace the old file
    cut,    // the file's old bytes after the new ones go
};

// Writes, and closes, a descriptor of ours; tells of a failure.
bool store(const Teller& teller, int descriptor, std::span<const std::uint8_t> bytes, Ending ending,
           std::size_t& written) {
    bool stored = write_all(descriptor, bytes, written);
    int error = errno;
    if (stored && ending == Ending::sync && !sync_to_disk(descriptor)) {
        stored = false;
        error = errno;
    }
    if (stored && ending == Ending::cut && !cut_to(descriptor, bytes.size())) {
        stored = false;
        error = errno;
    }
    if (close(descriptor) != 0 && stored) {
        stored = false;
        error = errno;
    }
    if (!stored) {
        teller.tell(OutputEvent::cannot_write, error);
    }
    return stored;
}

// The bytes of a read that had no temporary file, into the first free ".partial" name; the
// name that holds them, or empty.
std::string keep_from_memory(const Teller& teller, const std::string& target,
                             std::span<const std::uint8_t> bytes, std::size_t& written) {
    written = 0;
    if (bytes.empty()) {
        teller.tell(OutputEvent::nothing_given);
        return {};
    }
    for (int number = 0; number <= MaxPartialNumber; ++number) {
        const std::string partial = partial_name(target, number);
        const int descriptor = open(partial.c_str(), ExclusiveOpenFlags, 0666);
        if (descriptor < 0) {
            if (errno == EEXIST) {
                continue;
            }
            break;
        }
        if (write_all(descriptor, bytes, written) && close(descriptor) == 0) {
            teller.kept(bytes.size(), written, partial);
            return partial;
        }
        close(descriptor);
        unlink(partial.c_str());
        written = 0;
        break;
    }
    teller.tell(OutputEvent::lost, 0, bytes.size());
    return {};
}

// A temporary file's bytes under the first free ".partial" name; where there is none, the
// temporary file stays as it is. The name that holds them.
std::string keep_temporary(const std::string& temporary, const std::string& target) {
    for (int number = 0; number <= MaxPartialNumber; ++number) {
        const std::string partial = partial_name(target, number);
        if (rename_exclusively(temporary.c_str(), partial.c_str())) {
            return partial;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return temporary;
}

bool is_lack_of_room(int error) {
#ifdef EDQUOT
    if (error == EDQUOT) {
        return true;
    }
#endif
    return error == ENOSPC || error == EFBIG;
}

// Complete bytes into the target itself, where no file beside it could be made. Its old bytes
// stay until the room for the new ones is reserved; they are then written over in place and
// the rest cut off. A `fresh` target (behind a link that points nowhere) is made here, and
// goes again if it cannot take the bytes.
bool write_in_place(const Teller& teller, const std::string& target, bool fresh,
                    std::span<const std::uint8_t> bytes, std::size_t& written) {
    const int creation = fresh ? O_CREAT | O_EXCL : 0;
    int descriptor = open(target.c_str(), InPlaceOpenFlags | creation, 0666);
    if (descriptor < 0 && errno == EACCES) {
        descriptor = open(target.c_str(), (InPlaceOpenFlags & ~O_RDWR) | O_WRONLY | creation, 0666);
    }
    if (descriptor < 0) {
        teller.tell(OutputEvent::cannot_open, errno);
        teller.tell(OutputEvent::lost, 0, bytes.size());
        return false;
    }
    if (!reserve_room(descriptor, bytes.size())) {
        const int error = errno;
        close(descriptor);
        if (fresh) {
            unlink(target.c_str());
        }
        if (is_lack_of_room(error)) {
            teller.tell(OutputEvent::no_room, 0, bytes.size());
        } else {
            teller.tell(OutputEvent::cannot_write, error);
            teller.tell(OutputEvent::lost, 0, bytes.size());
        }
        return false;
    }
    return store(teller, descriptor, bytes, Ending::cut, written);
}

}  // namespace

OutputFile::~OutputFile() {
    if (descriptor_ >= 0 && way_ != Way::standard) {
        close(descriptor_);
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        forget_temporary();
    }
}

void OutputFile::forget_temporary() {
    temporary_.clear();
    if (hooks_.temporary) {
        hooks_.temporary(nullptr);
    }
}

bool OutputFile::open(const char* name) {
    name_ = name;
    target_ = name;
    if (names_standard_output(name)) {
        way_ = Way::standard;
        descriptor_ = StandardOutput;
        return true;
    }
    struct stat info {};
    const bool exists = stat(name, &info) == 0;
    if (!exists && errno != ENOENT) {
        return false;
    }
    if (exists && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!follow_links(name, target_)) {
        return false;
    }
    if (exists && (!S_ISREG(info.st_mode) || is_standard_stream(info))) {
        target_ = name;
        way_ = Way::direct;
        descriptor_ = ::open(name, DirectOpenFlags, 0666);
        return descriptor_ >= 0;
    }
    if (base_of(target_).size() > name_limit(folder_of(target_))) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (!exists && is_link(name)) {
        // Nothing appears through a link that points nowhere unless the bytes are complete;
        // the folder it points into must take the file then.
        if (access(folder_of(target_).c_str(), W_OK | X_OK) != 0) {
            return false;
        }
        way_ = Way::deferred;
        fresh_ = true;
        return true;
    }
    // A file the user may not write stays protected, as a plain open would leave it.
    if (exists && access(name, W_OK) != 0) {
        return false;
    }
    descriptor_ = make_temporary(target_, temporary_);
    if (descriptor_ < 0) {
        // A folder that takes no new file may still hold a file the user may write: the bytes
        // wait in memory until they are complete.
        if (!exists) {
            return false;
        }
        way_ = Way::deferred;
        return true;
    }
    way_ = Way::beside;
    // A process that ends without unwinding must remove this name itself. Once renamed, the
    // name is no longer the layer's to remove, and the hook hears so.
    if (hooks_.temporary) {
        hooks_.temporary(temporary_.c_str());
    }
    take_mode(descriptor_, exists ? &info : nullptr);
    return true;
}

bool OutputFile::finish(std::span<const std::uint8_t> bytes, bool complete) {
    const Teller teller(hooks_, name_);
    written_ = 0;
    const int descriptor = descriptor_;
    descriptor_ = -1;
    switch (way_) {
        case Way::standard: {
            // The texts for people go elsewhere; nothing of theirs may wait in the buffer.
            std::fflush(stdout);
            prepare_standard_output();
            if (!write_all(descriptor, bytes, written_)) {
                teller.tell(OutputEvent::cannot_write, errno);
                return false;
            }
            return true;
        }
        case Way::direct:
            return store(teller, descriptor, bytes, Ending::close, written_);
        case Way::deferred:
            if (complete) {
                return write_in_place(teller, target_, fresh_, bytes, written_);
            }
            if (fresh_ && !bytes.empty()) {
                teller.tell(OutputEvent::link_to_nowhere, 0, bytes.size());
            } else {
                partial_ = keep_from_memory(teller, target_, bytes, written_);
            }
            return false;
        case Way::beside:
            break;
    }
    if (!complete && bytes.empty()) {
        close(descriptor);
        unlink(temporary_.c_str());
        forget_temporary();
        teller.tell(OutputEvent::nothing_given);
        return false;
    }
    const bool stored = store(teller, descriptor, bytes, Ending::sync, written_);
    if (stored && complete) {
        if (replace_file(temporary_.c_str(), target_.c_str())) {
            forget_temporary();
            return true;
        }
        teller.tell(OutputEvent::cannot_write, errno);
    }
    partial_ = keep_temporary(temporary_, target_);
    forget_temporary();
    teller.kept(bytes.size(), written_, partial_);
    return false;
}

}  // namespace fileio

// Output files written beside their target and renamed over it.
//
// The POSIX calls that replacing a file needs; on Windows the few that it lacks have their
// counterparts below.
#include "cli/output_file.h"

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
#include <cstring>
#include <string_view>

#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/standard_streams.h"

namespace {

constexpr int StandardOutput = 1;
constexpr std::string_view TemporarySuffix = ".XXXXXX";
constexpr int MaxPartialNumber = 999;  // beyond that, the folder is full of earlier failures

#ifdef _WIN32
// Binary: no line-end translation. Not inherited by the programs a run might start.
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

// Links and POSIX modes are left as they come: the target is replaced by a file of the
// user's defaults.
bool is_link(const char*) {
    return false;
}

bool follow_links(const char* name, std::string& end) {
    end = name;
    return true;
}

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
constexpr int MaxLinkHops = 40;  // the kernel's own limit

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

bool is_link(const char* name) {
    struct stat listed {};
    return lstat(name, &listed) == 0 && S_ISLNK(listed.st_mode);
}

bool symlinks_protected() {
    std::FILE* setting = std::fopen("/proc/sys/fs/protected_symlinks", "r");
    if (setting == nullptr) {
        return true;  // the kernels' default
    }
    int value = 1;
    if (std::fscanf(setting, "%d", &value) != 1) {
        value = 1;
    }
    std::fclose(setting);
    return value != 0;
}

std::string folder_of(const std::string& path);

// Where a chain of links ends: the first name that is no link, or does not exist. Each hop is
// checked as an open would check it, so that a rename never goes where the open could not.
bool follow_links(const char* name, std::string& end) {
    end = name;
    const bool guarded = symlinks_protected();
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat listed {};
        if (lstat(end.c_str(), &listed) != 0) {
            return errno == ENOENT;
        }
        if (!S_ISLNK(listed.st_mode)) {
            return true;
        }
        const std::string folder = folder_of(end);
        struct stat folder_info {};
        if (stat(folder.c_str(), &folder_info) != 0) {
            return false;
        }
        if (guarded && !link_may_be_followed(geteuid(), listed.st_uid, folder_info)) {
            errno = EACCES;
            return false;
        }
        std::string to(PATH_MAX, '\0');
        const ssize_t count = readlink(end.c_str(), to.data(), to.size());
        if (count < 0) {
            return false;
        }
        to.resize(static_cast<std::size_t>(count));
        end = to.starts_with('/') ? to : folder + "/" + to;
    }
    errno = ELOOP;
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

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string_view base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
}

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

bool write_all(int descriptor, std::span<const std::uint8_t> bytes, std::uint32_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            write(descriptor, bytes.data() + written, bytes.size() - std::size_t{written});
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            errno = EIO;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<std::uint32_t>(count);
    }
    return true;
}

void report_reason(Console& console, const std::string& name, int error) {
    console.complain_as("file", "tovarctl: '%s': %s", name.c_str(), std::strerror(error));
}

void report_writing(Console& console, const std::string& name, int error) {
    console.complain("error writing: '%s'", name.c_str());
    report_reason(console, name, error);
}

// What follows the bytes before the file is closed.
enum class Ending : std::uint8_t {
    close,  // nothing more
    sync,   // onto the disk: only what is there may replace the old file
    cut,    // the file's old bytes after the new ones go
};

// Writes, and closes, a descriptor of ours; reports a failure with `name`.
bool store(Console& console, int descriptor, std::span<const std::uint8_t> bytes, Ending ending,
           const std::string& name, std::uint32_t& written) {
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
        report_writing(console, name, error);
    }
    return stored;
}

void say_kept(Console& console, const std::string& name, std::uint32_t count,
              const std::string& kept) {
    console.complain("'%s' left unchanged; the %u bytes read are in '%s'", name.c_str(), count,
                     kept.c_str());
}

void say_lost(Console& console, const std::string& name, std::size_t count) {
    console.complain("'%s' left unchanged; the %zu bytes read could not be kept beside it",
                     name.c_str(), count);
}

void say_nothing_read(Console& console, const std::string& name) {
    console.complain("'%s' left unchanged; nothing was read", name.c_str());
}

void say_nowhere(Console& console, const std::string& name, std::size_t count) {
    console.complain("'%s' is a link that points nowhere; the %zu bytes read were not kept",
                     name.c_str(), count);
}

void say_no_room(Console& console, const std::string& name) {
    console.complain("'%s' left unchanged; there is no room to write it", name.c_str());
}

// The bytes of a read that had no temporary file, into the first free ".partial" name.
void keep_from_memory(Console& console, const std::string& name, const std::string& target,
                      std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        say_nothing_read(console, name);
        return;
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
        std::uint32_t written = 0;
        if (write_all(descriptor, bytes, written) && close(descriptor) == 0) {
            say_kept(console, name, written, partial);
            return;
        }
        close(descriptor);
        unlink(partial.c_str());
        break;
    }
    say_lost(console, name, bytes.size());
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

// A complete read into the target itself, where no file beside it could be made. Its old
// bytes stay until the room for the new ones is reserved; they are then written over in
// place and the rest cut off. A `fresh` target (behind a link that points nowhere) is made
// here, and goes again if it cannot take the bytes.
bool write_in_place(Console& console, const std::string& name, const std::string& target,
                    bool fresh, std::span<const std::uint8_t> bytes, std::uint32_t& written) {
    const int creation = fresh ? O_CREAT | O_EXCL : 0;
    int descriptor = open(target.c_str(), InPlaceOpenFlags | creation, 0666);
    if (descriptor < 0 && errno == EACCES) {
        descriptor = open(target.c_str(), (InPlaceOpenFlags & ~O_RDWR) | O_WRONLY | creation, 0666);
    }
    if (descriptor < 0) {
        console.complain("error opening: '%s'", name.c_str());
        report_reason(console, name, errno);
        say_lost(console, name, bytes.size());
        return false;
    }
    if (!reserve_room(descriptor, bytes.size())) {
        const int error = errno;
        close(descriptor);
        if (fresh) {
            unlink(target.c_str());
        }
        if (is_lack_of_room(error)) {
            say_no_room(console, name);
        } else {
            report_writing(console, name, error);
            say_lost(console, name, bytes.size());
        }
        return false;
    }
    return store(console, descriptor, bytes, Ending::cut, name, written);
}

}  // namespace

#ifndef _WIN32
bool link_may_be_followed(uid_t follower, uid_t link_owner, const struct stat& folder) {
    const bool shared_folder = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared_folder || follower == link_owner || folder.st_uid == link_owner;
}
#endif

OutputFile::~OutputFile() {
    if (descriptor_ >= 0 && way_ != Way::standard) {
        close(descriptor_);
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
    }
}

bool open_output(const char* name, OutputFile& file) {
    file.name_ = name;
    file.target_ = name;
    if (names_standard_output(name)) {
        file.way_ = OutputFile::Way::standard;
        file.descriptor_ = StandardOutput;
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
    if (!follow_links(name, file.target_)) {
        return false;
    }
    if (exists && (!S_ISREG(info.st_mode) || is_standard_stream(info))) {
        file.target_ = name;
        file.way_ = OutputFile::Way::direct;
        file.descriptor_ = open(name, DirectOpenFlags, 0666);
        return file.descriptor_ >= 0;
    }
    if (base_of(file.target_).size() > name_limit(folder_of(file.target_))) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (!exists && is_link(name)) {
        // Nothing appears through a link that points nowhere unless the read is complete; the
        // folder it points into must take the file then.
        if (access(folder_of(file.target_).c_str(), W_OK | X_OK) != 0) {
            return false;
        }
        file.way_ = OutputFile::Way::deferred;
        file.fresh_ = true;
        return true;
    }
    // A file the user may not write stays protected, as a plain open would leave it.
    if (exists && access(name, W_OK) != 0) {
        return false;
    }
    file.descriptor_ = make_temporary(file.target_, file.temporary_);
    if (file.descriptor_ < 0) {
        // A folder that takes no new file may still hold a file the user may write: the bytes
        // wait in memory until the read is complete.
        if (!exists) {
            return false;
        }
        file.way_ = OutputFile::Way::deferred;
        return true;
    }
    file.way_ = OutputFile::Way::beside;
    // A late second signal ends the process without unwinding: it removes this name itself.
    // Once renamed, the name is gone and its removal does nothing.
    file.interrupt_.register_temporary_file(file.temporary_.c_str());
    take_mode(file.descriptor_, exists ? &info : nullptr);
    return true;
}

bool finish_output(OutputFile& file, std::span<const std::uint8_t> bytes, bool complete,
                   std::uint32_t& written) {
    written = 0;
    const int descriptor = file.descriptor_;
    file.descriptor_ = -1;
    switch (file.way_) {
        case OutputFile::Way::standard: {
            // The texts for people go elsewhere; nothing of theirs may wait in the buffer.
            std::fflush(stdout);
            prepare_standard_output();
            if (!write_all(descriptor, bytes, written)) {
                report_writing(file.console_, file.name_, errno);
                return false;
            }
            return true;
        }
        case OutputFile::Way::direct:
            return store(file.console_, descriptor, bytes, Ending::close, file.name_, written);
        case OutputFile::Way::deferred:
            if (complete) {
                return write_in_place(file.console_, file.name_, file.target_, file.fresh_, bytes,
                                      written);
            }
            if (file.fresh_ && !bytes.empty()) {
                say_nowhere(file.console_, file.name_, bytes.size());
            } else {
                keep_from_memory(file.console_, file.name_, file.target_, bytes);
            }
            return false;
        case OutputFile::Way::beside:
            break;
    }
    if (!complete && bytes.empty()) {
        close(descriptor);
        unlink(file.temporary_.c_str());
        file.temporary_.clear();
        say_nothing_read(file.console_, file.name_);
        return false;
    }
    const bool stored = store(file.console_, descriptor, bytes, Ending::sync, file.name_, written);
    if (stored && complete) {
        if (replace_file(file.temporary_.c_str(), file.target_.c_str())) {
            file.temporary_.clear();
            return true;
        }
        report_writing(file.console_, file.name_, errno);
    }
    const std::string kept = keep_temporary(file.temporary_, file.target_);
    file.temporary_.clear();
    file.partial_ = kept;
    say_kept(file.console_, file.name_, written, kept);
    return false;
}

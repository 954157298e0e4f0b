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

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

#ifdef _WIN32
// Binary: no line-end translation. Not inherited by the programs a run might start.
constexpr int DirectOpenFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_NOINHERIT;

// Windows' rename refuses an existing target.
bool replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool sync_to_disk(int descriptor) {
    return _commit(descriptor) == 0;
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

bool resolve_link(const char*, std::string&) {
    return false;
}

void take_mode(int, const struct stat*) {}
#else
constexpr int DirectOpenFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;

bool replace_file(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}

bool sync_to_disk(int descriptor) {
    return fsync(descriptor) == 0;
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

// The file a link points to, so that the link itself stays in place.
bool resolve_link(const char* name, std::string& resolved) {
    char* path = realpath(name, nullptr);
    if (path == nullptr) {
        return false;
    }
    resolved = path;
    std::free(path);
    return true;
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

bool is_link(const char* name) {
    struct stat listed {};
    return lstat(name, &listed) == 0 && S_ISLNK(listed.st_mode);
}
#endif

bool write_all(int descriptor, std::span<const std::uint8_t> bytes, std::uint32_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            write(descriptor, bytes.data() + written, bytes.size() - std::size_t{written});
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<std::uint32_t>(count);
    }
    return true;
}

}  // namespace

OutputFile::~OutputFile() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
    }
}

bool open_output(const char* name, OutputFile& file) {
    file.name_ = name;
    file.target_ = name;
    struct stat info {};
    const bool exists = stat(name, &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        return false;
    }
    // A link that points nowhere has its file created through it, as before.
    const bool replace =
        exists ? S_ISREG(info.st_mode) && !is_standard_stream(info) : !is_link(name);
    if (!replace) {
        file.descriptor_ = open(name, DirectOpenFlags, 0666);
        return file.descriptor_ >= 0;
    }
    if (exists) {
        // A file the user may not write stays protected, as a plain open would leave it.
        if (access(name, W_OK) != 0) {
            return false;
        }
        if (is_link(name) && !resolve_link(name, file.target_)) {
            return false;
        }
    }
    std::string temporary = file.target_ + ".XXXXXX";
    file.descriptor_ = mkstemp(temporary.data());
    if (file.descriptor_ < 0) {
        // A folder that takes no new file may still hold a file the user may write, as before.
        file.target_ = name;
        file.descriptor_ = open(name, DirectOpenFlags, 0666);
        return file.descriptor_ >= 0;
    }
    file.temporary_ = temporary;
    take_mode(file.descriptor_, exists ? &info : nullptr);
    return true;
}

bool finish_output(OutputFile& file, std::span<const std::uint8_t> bytes, bool complete,
                   std::uint32_t& written) {
    bool stored = write_all(file.descriptor_, bytes, written);
    // Only what is on the disk may replace the old file: a crash must not leave it empty.
    if (!file.temporary_.empty()) {
        stored = stored && sync_to_disk(file.descriptor_);
    }
    stored = close(file.descriptor_) == 0 && stored;
    file.descriptor_ = -1;
    if (!stored) {
        std::fprintf(stderr, "error writing: '%s'\n", file.name_.c_str());
    }
    if (file.temporary_.empty()) {
        return stored;
    }
    if (stored && complete) {
        if (replace_file(file.temporary_.c_str(), file.target_.c_str())) {
            file.temporary_.clear();
            return true;
        }
        std::fprintf(stderr, "error writing: '%s'\n", file.name_.c_str());
    }
    const std::string partial = file.target_ + ".partial";
    if (!replace_file(file.temporary_.c_str(), partial.c_str())) {
        std::fprintf(stderr, "error writing: '%s'\n", partial.c_str());
        return false;
    }
    file.temporary_.clear();
    file.partial_ = partial;
    std::fprintf(stderr, "'%s' left unchanged; the %u bytes read are in '%s'\n", file.name_.c_str(),
                 written, partial.c_str());
    return false;
}

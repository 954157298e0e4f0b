// Output files written beside their target and renamed over it.
//
// The tool's only POSIX file calls, kept here for the port to other systems.
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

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
    struct stat listed {};
    const bool is_listed = lstat(name, &listed) == 0;
    struct stat info {};
    const bool exists = stat(name, &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        return false;
    }
    // A link that points nowhere has its file created through it, as before.
    const bool replace = exists ? S_ISREG(info.st_mode) && !is_standard_stream(info) : !is_listed;
    if (!replace) {
        file.descriptor_ = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return file.descriptor_ >= 0;
    }
    if (exists) {
        // A file the user may not write stays protected, as a plain open would leave it.
        if (access(name, W_OK) != 0) {
            return false;
        }
        if (S_ISLNK(listed.st_mode) && !resolve_link(name, file.target_)) {
            return false;
        }
    }
    std::string temporary = file.target_ + ".XXXXXX";
    file.descriptor_ = mkstemp(temporary.data());
    if (file.descriptor_ < 0) {
        // A folder that takes no new file may still hold a file the user may write, as before.
        file.target_ = name;
        file.descriptor_ = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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
        stored = stored && fsync(file.descriptor_) == 0;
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
        if (std::rename(file.temporary_.c_str(), file.target_.c_str()) == 0) {
            file.temporary_.clear();
            return true;
        }
        std::fprintf(stderr, "error writing: '%s'\n", file.name_.c_str());
    }
    const std::string partial = file.target_ + ".partial";
    if (std::rename(file.temporary_.c_str(), partial.c_str()) != 0) {
        std::fprintf(stderr, "error writing: '%s'\n", partial.c_str());
        return false;
    }
    file.temporary_.clear();
    std::fprintf(stderr, "'%s' left unchanged; the %u bytes read are in '%s'\n", file.name_.c_str(),
                 written, partial.c_str());
    return false;
}

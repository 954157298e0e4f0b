// Loading and saving the image files of a virtual board's flash and RAM.

#include "images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tovarin_emu {
namespace {

std::string describe(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

std::string temporary_of(const std::string& path) {
    return path + ".tovarin-emu-new";
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The write-back goes through a temporary file beside the image: make one now, so that a
// folder that cannot take it fails the run before the command starts, not after it.
bool check_writable(const std::string& path, std::string& error) {
    const std::string temporary = temporary_of(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = describe("cannot create", temporary);
        return false;
    }
    ::close(fd);
    ::unlink(temporary.c_str());
    return true;
}

}  // namespace

bool load_image(const std::string& path, const char* what, std::span<std::uint8_t> store,
                std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = describe("cannot open", path);
            return false;
        }
        return check_writable(path, error);
    }
    if (!S_ISREG(st.st_mode)) {
        error = "'" + path + "' is not a regular file; the " + what + " image must be one";
        return false;
    }
    if (st.st_size != 0 && static_cast<std::uint64_t>(st.st_size) != store.size()) {
        // Growing a file given by mistake (a core instead of an image) would destroy it.
        error = "'" + path + "' holds " + std::to_string(st.st_size) + " bytes; a " + what +
                " image holds 0 or " + std::to_string(store.size()) + " bytes";
        return false;
    }
    if (st.st_size != 0) {
        const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
        if (!file) {
            error = describe("cannot open", path);
            return false;
        }
        if (std::fread(store.data(), 1, store.size(), file.get()) != store.size()) {
            error = std::ferror(file.get()) != 0 ? describe("cannot read", path)
                                                 : "'" + path + "' ended early";
            return false;
        }
    }
    return check_writable(path, error);
}

bool save_image(const std::string& path, std::span<const std::uint8_t> store, std::string& error) {
    const std::string temporary = temporary_of(path);
    std::FILE* raw = std::fopen(temporary.c_str(), "wb");
    if (raw == nullptr) {
        error = describe("cannot create", temporary);
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(raw);
    const bool written = std::fwrite(store.data(), 1, store.size(), file.get()) == store.size();
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        error = describe("cannot write", temporary);
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = describe("cannot replace", path);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace tovarin_emu

#include "images.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tovarin_emu {
namespace {

std::string describe(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool load_image(const std::string& path, std::span<std::uint8_t> store, std::string& error) {
    std::FILE* raw = std::fopen(path.c_str(), "rb");
    if (raw == nullptr) {
        if (errno == ENOENT) {
            return true;
        }
        error = describe("cannot open", path);
        return false;
    }
    const std::unique_ptr<std::FILE, FileCloser> file(raw);
    std::fread(store.data(), 1, store.size(), file.get());
    if (std::ferror(file.get()) != 0) {
        error = describe("cannot read", path);
        return false;
    }
    return true;
}

bool save_image(const std::string& path, std::span<const std::uint8_t> store, std::string& error) {
    const std::string temporary = path + ".tovarin-emu-new";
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

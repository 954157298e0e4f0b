// A folder of the test's own, made empty and removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

class TempDir {
  public:
    // Under $TMPDIR (or /tmp), named `<prefix>.XXXXXX`.
    explicit TempDir(std::string_view prefix = "tovarctl-test") {
#ifdef _WIN32
        // No mkdtemp there: a folder that did not exist before is ours alone.
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
            path_ = std::filesystem::temp_directory_path() / (std::string(prefix) + suffix);
            if (std::filesystem::create_directory(path_)) {
                return;
            }
        }
        throw std::runtime_error("no new folder in " +
                                 std::filesystem::temp_directory_path().string());
#else
        std::string name =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("mkdtemp " + name + ": " + std::strerror(errno));
        }
        path_ = name;
#endif
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const {
        return path_;
    }
    std::filesystem::path operator/(std::string_view name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

// Following symbolic links hop by hop, as the kernel does for an open.
#include "links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace fileio {

namespace {

#ifdef _WIN32
// Windows separates names with either slash.
std::size_t last_separator(const std::string& path) {
    return path.find_last_of("/\\");
}
#else
std::size_t last_separator(const std::string& path) {
    return path.rfind('/');
}
#endif

}  // namespace

std::string folder_of(const std::string& path) {
    const std::size_t slash = last_separator(path);
    if (slash == std::string::npos) {
        return ".";
    }
#ifdef _WIN32
    // "C:" alone is the drive's current folder, not its root.
    if (slash == 2 && path[1] == ':') {
        return path.substr(0, 3);
    }
#endif
    // For "/a" the slash itself is the folder, as cutting before it would leave an empty path;
    // "a/b" gives "a".
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The view points into `path`, which must outlive it. A path that ends in a separator gives an
// empty name.
std::string_view base_of(const std::string& path) {
    const std::size_t slash = last_separator(path);
    return slash == std::string::npos ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
}

#ifdef _WIN32
bool is_link(const char*) {
    return false;
}

bool follow_links(const char* name, std::string& end) {
    end = name;
    return true;
}
#else
namespace {

constexpr int MaxLinkHops = 40;  // the kernel's own limit

bool symlinks_protected() {
    std::FILE* setting = std::fopen("/proc/sys/fs/protected_symlinks", "r");
    if (setting == nullptr) {
        return true;  // the kernels' default
    }
    // Preset to on, and set again if no number can be read, so an unreadable setting counts as
    // protected.
    int value = 1;
    if (std::fscanf(setting, "%d", &value) != 1) {
        value = 1;
    }
    std::fclose(setting);
    return value != 0;
}

}  // namespace

bool link_may_be_followed(uid_t follower, uid_t link_owner, const struct stat& folder) {
    // Both bits are needed. In a folder of mode 1777 owned by user 0, a link owned by 1001 is
    // refused to user 1000 but followed for 1001.
    const bool shared_folder = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared_folder || follower == link_owner || folder.st_uid == link_owner;
}

bool is_link(const char* name) {
    struct stat listed {};
    return lstat(name, &listed) == 0 && S_ISLNK(listed.st_mode);
}

bool follow_links(const char* name, std::string& end) {
    end = name;
    const bool guarded = symlinks_protected();
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat listed {};
        if (lstat(end.c_str(), &listed) != 0) {
            // A missing name is a valid end, the place where an open could create the file. Any
            // other error stops the walk with lstat's errno.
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
        // Checked before the link is read, against the folder holding this hop's link, so each
        // link in a chain must pass by itself.
        if (guarded && !link_may_be_followed(geteuid(), listed.st_uid, folder_info)) {
            errno = EACCES;
            return false;
        }
        std::string to(PATH_MAX, '\0');
        const ssize_t count = readlink(end.c_str(), to.data(), to.size());
        if (count < 0) {
            return false;
        }
        // readlink writes no terminating null, so its count alone says where the text ends.
        to.resize(static_cast<std::size_t>(count));
        // A relative link text starts from the link's own folder, not the current one: "a/l"
        // holding "../b" becomes "a/../b". The dots stay for the system to resolve.
        end = to.starts_with('/') ? to : folder + "/" + to;
    }
    // Reached when every hop allowed found another link, as with a link that leads to itself.
    errno = ELOOP;
    return false;
}
#endif

}  // namespace fileio

// Following symbolic links as an open would, and the folder and last name of a path.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include <string>
#include <string_view>

namespace fileio {

// The folder part of `path` ("." for a bare name, "/" for a name in the root). On Windows a
// backslash separates names too, and a drive's root keeps its slash ("C:\").
std::string folder_of(const std::string& path);
// The last name of `path`.
std::string_view base_of(const std::string& path);

// Whether `name` is itself a symbolic link (one that points nowhere included).
bool is_link(const char* name);

// Where the chain of links that `name` begins ends: the first name that is no link, or that
// does not exist. Each hop is checked as an open would check it (the kernel's rule for shared
// folders below, at most 40 hops). False, with errno set, where an open would fail on the way.
// On Windows links are not followed: `end` is `name`.
bool follow_links(const char* name, std::string& end);

#ifndef _WIN32
// The kernel's rule for links in a sticky folder that everyone may write (protected_symlinks):
// such a link is followed only by its owner, or when the folder's owner owns it too.
bool link_may_be_followed(uid_t follower, uid_t link_owner, const struct stat& folder);
#endif

}  // namespace fileio

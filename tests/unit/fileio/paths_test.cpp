// A path's folder and last name, as the file layer puts a temporary file beside its target
// and tells a file that does not exist yet by its folder: Windows' backslashes and drives too.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "links.h"

namespace {

struct Split {
    std::string path;
    std::string folder;
    std::string base;
};

void PrintTo(const Split& c, std::ostream* os) {
    *os << c.path;
}

class PathSplit : public testing::TestWithParam<Split> {};

TEST_P(PathSplit, NamesTheFolderAndTheLastName) {
    EXPECT_EQ(fileio::folder_of(GetParam().path), GetParam().folder);
    EXPECT_EQ(fileio::base_of(GetParam().path), GetParam().base);
}

std::vector<Split> cases() {
    std::vector<Split> all{{"x.bin", ".", "x.bin"},
                           {"./x.bin", ".", "x.bin"},
                           {"sub/../x.bin", "sub/..", "x.bin"},
                           {"/x.bin", "/", "x.bin"},
                           {"/tmp/dir/x.bin", "/tmp/dir", "x.bin"}};
#ifdef _WIN32
    all.push_back({"C:\\users\\x.bin", "C:\\users", "x.bin"});
    all.push_back({"C:\\x.bin", "C:\\", "x.bin"});
    all.push_back({"C:\\users\\./x.bin", "C:\\users\\.", "x.bin"});
#else
    all.push_back({"a\\b.bin", ".", "a\\b.bin"});  // a backslash is a byte of a name
#endif
    return all;
}

INSTANTIATE_TEST_SUITE_P(Paths, PathSplit, testing::ValuesIn(cases()));

}  // namespace

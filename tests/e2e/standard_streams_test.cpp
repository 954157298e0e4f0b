// The standard streams in place of files, end to end: the real tovarctl in a shell pipeline
// under tovarin-emu. The standard output carries exactly the board's bytes and the texts for
// people go to the error stream; the standard input feeds the programming actions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace e2e;
using Image = std::vector<std::uint8_t>;

constexpr std::uint32_t SlotBytes = 0x100000;

class StandardStreams : public EmulatedBoard {
  protected:
    void SetUp() override {
        EmulatedBoard::SetUp();
        write_file(path("flash.img"), noise(FlashBytes, 31));
        write_file(path("ram.img"), noise(RamBytes, 32));
    }

    // `script` runs in bash with pipefail, in the test's folder, with $T the tool.
    ProcessResult shell(const std::vector<std::string>& emu_args, const std::string& script) {
        std::vector<std::string> words = emu_args;
        words.insert(words.end(), {"--flash", "@flash.img", "--ram", "@ram.img"});
        return run_command(words,
                           {"/bin/bash", "-c", "set -o pipefail; cd \"$1\" && T=\"$0\"; " + script,
                            TOVARCTL, path("").string()});
    }

    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path(""))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

Image slice(const Image& bytes, std::size_t from, std::size_t count) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

TEST_F(StandardStreams, SlotThroughAPipeHasTheSlotsHash) {
    write_file(path("expected.bin"), slice(noise(FlashBytes, 31), 3 * SlotBytes, SlotBytes));
    const ProcessResult expected = run_process({"/usr/bin/sha256sum", path("expected.bin")});
    ASSERT_EQ(expected.status, 0);

    const ProcessResult result =
        shell({}, "\"$T\" --quiet --readslot 3 - | tee piped.bin | sha256sum");

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.substr(0, 64), expected.out.substr(0, 64));
    EXPECT_EQ(result.out.substr(64), "  -\n");
    EXPECT_EQ(result.err, "getting '-' (1048576 bytes from 00300000.)...\n");
    EXPECT_EQ(read_file(path("piped.bin")).size(), SlotBytes);
    EXPECT_EQ(read_file(path("flash.img")), noise(FlashBytes, 31));
}

// A shell's redirection of the standard output to a file: only the bytes are in it.
TEST_F(StandardStreams, DevStdoutRedirectedToAFileHoldsOnlyTheBytes) {
    const ProcessResult result =
        shell({}, "\"$T\" --quiet --len 32 --readmem /dev/stdout > so.bin");

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "getting '/dev/stdout' (32 bytes from 00000000.)...\n");
    EXPECT_EQ(read_file(path("so.bin")), slice(noise(RamBytes, 32), 0, 32));
}

// A read that fails half-way: the bytes that arrived went out, the failure is said, the exit
// status says it too, and no partial file appears anywhere.
TEST_F(StandardStreams, FailedReadToThePipeLeavesNoFile) {
    const ProcessResult result =
        shell({"--withhold", "0x01:3"}, "\"$T\" --quiet --readslot 3 - | cat > got.bin");

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("getting '-' (1048576 bytes from 00300000.)...\n"))
        << result.err;
    EXPECT_EQ(result.err.find("partial"), std::string::npos) << result.err;
    EXPECT_EQ(read_file(path("got.bin")), slice(noise(FlashBytes, 31), 3 * SlotBytes, 64));
    EXPECT_EQ(folder(),
              (std::vector<std::string>{"flash.img", "got.bin", "ram.img", "report.txt"}));
}

// The standard input, from a pipe and from a file, programs the slot and nothing else.
TEST_F(StandardStreams, InputFromAPipeIsProgrammed) {
    struct Case {
        std::string script;
        std::string name;
    };
    const Image data = noise(100'000, 33);
    write_file(path("data.bin"), data);
    for (const Case& c :
         {Case{"cat data.bin | \"$T\" --quiet --flashslot 3 -", "-"},
          Case{"\"$T\" --quiet --flashslot 3 /dev/stdin < data.bin", "/dev/stdin"}}) {
        SCOPED_TRACE(c.script);
        write_file(path("flash.img"), noise(FlashBytes, 31));
        const ProcessResult result = shell({}, c.script);

        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "flashing '" + c.name + "' (100000 bytes to 00300000.)...\n");
        EXPECT_EQ(result.err, "");
        Image expected = noise(FlashBytes, 31);
        std::fill_n(expected.begin() + 3 * SlotBytes, 2 * 0x10000, 0xFF);
        std::copy(data.begin(), data.end(), expected.begin() + 3 * SlotBytes);
        EXPECT_EQ(read_file(path("flash.img")), expected);
    }
}

}  // namespace

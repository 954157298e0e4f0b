// The standard streams in place of files, end to end: the real tovarctl in a shell pipeline
// under tovarin-emu. The standard output carries exactly the board's bytes and the texts for
// people go to the error stream, under whatever name the output reaches it; the standard input
// feeds the programming actions and is read once; the error stream is never written over.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace e2e;
using Image = std::vector<std::uint8_t>;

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
          Case{"\"$T\" --quiet --flashslot 3 /dev/stdin < data.bin", "/dev/stdin"},
          Case{"cat data.bin | \"$T\" --quiet --flashslot 3 /dev/fd/0", "/dev/fd/0"}}) {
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

// An output that is the standard output's file under another name is written through the
// standard output: never reopened or emptied, so the shell's own redirection (appending
// included) holds exactly what it would hold for "-", and the texts go to the error stream.
TEST_F(StandardStreams, OutputThatIsTheStandardOutputsFileGoesThroughIt) {
    struct Case {
        std::string script;
        std::string file;
        Image expected;
        std::string err;
    };
    const Image ram = noise(RamBytes, 32);
    const std::string kept = "kept\n";
    Image appended(kept.begin(), kept.end());
    appended.insert(appended.end(), ram.begin(), ram.begin() + 32);
    for (const Case& c : {
             Case{"\"$T\" --quiet --len 32 --readmem out.bin > out.bin", "out.bin",
                  slice(ram, 0, 32), "getting 'out.bin' (32 bytes from 00000000.)...\n"},
             Case{"echo kept > out.bin; \"$T\" --quiet --len 32 --readmem out.bin >> out.bin",
                  "out.bin", appended, "getting 'out.bin' (32 bytes from 00000000.)...\n"},
             Case{"\"$T\" --quiet --len 4096 --readmem /proc/self/fd/1 | cat > out.bin", "out.bin",
                  slice(ram, 0, 4096),
                  "getting '/proc/self/fd/1' (4096 bytes from 00000000.)...\n"},
         }) {
        SCOPED_TRACE(c.script);
        fs::remove(path("out.bin"));
        const ProcessResult result = shell({}, c.script);

        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(read_file(path(c.file)) == c.expected) << "the output differs";
        EXPECT_EQ(folder(),
                  (std::vector<std::string>{"flash.img", "out.bin", "ram.img", "report.txt"}));
    }
}

// The error stream's file as an output: refused before the board is touched, and the log the
// shell appends to keeps what it held.
TEST_F(StandardStreams, OutputThatIsTheErrorStreamsFileIsRefused) {
    struct Case {
        std::string script;
        std::string name;
    };
    for (const Case& c : {
             Case{"\"$T\" --len 32 --readmem /dev/stderr 2>> log.txt", "/dev/stderr"},
             Case{"\"$T\" --len 32 --readmem log.txt 2>> log.txt", "log.txt"},
             Case{"\"$T\" --readslot 3 /proc/self/fd/2 2>> log.txt", "/proc/self/fd/2"},
         }) {
        SCOPED_TRACE(c.script);
        write_file(path("log.txt"), {'o', 'l', 'd', '\n'});
        const ProcessResult result = shell({}, c.script);

        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "");
        const std::string line =
            "tovarctl: '" + c.name + "' is where the messages go; choose another name\n";
        const Image log = read_file(path("log.txt"));
        EXPECT_EQ(std::string(log.begin(), log.end()), "old\n" + line);
        EXPECT_THAT(report(), testing::StartsWith("packets 0\n"));
    }
}

// Every name of the standard input is the standard input: two of them on one command line are
// refused before the board is opened, and nothing is programmed.
TEST_F(StandardStreams, StandardInputUnderAnyNameIsReadOnce) {
    write_file(path("data.bin"), noise(1000, 34));
    for (const std::string& script : {
             std::string("cat data.bin | \"$T\" --flashslot 6 /dev/fd/0 --writemem -"),
             std::string("cat data.bin | \"$T\" --writemem /dev/stdin --flashslot 6 "
                         "/proc/self/fd/0"),
             std::string("\"$T\" --flashslot 6 data.bin --writemem - < data.bin"),
         }) {
        SCOPED_TRACE(script);
        const ProcessResult result = shell({}, script);

        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "tovarctl: the standard input can be read only once\n");
        EXPECT_THAT(report(), testing::StartsWith("packets 0\n"));
        EXPECT_EQ(read_file(path("flash.img")), noise(FlashBytes, 31));
        EXPECT_EQ(read_file(path("ram.img")), noise(RamBytes, 32));
    }
}

// The standard streams are names of files too: an output "-" whose standard output is the
// bitstream or the ROM, and an input "-" whose standard input is the output, are refused as
// those files' own names are, before anything is written, and every file keeps its bytes.
TEST_F(StandardStreams, StreamThatIsAnotherArgumentsFileIsRefused) {
    struct Case {
        std::string script;
        std::string err;
    };
    const Image bitstream = noise(70'000, 36);
    const Image rom = noise(16'384, 37);
    const Image old = noise(0x10000, 38);
    for (const Case& c : {
             Case{
                 "\"$T\" --makeslot - c.rbf c.rom 1<>c.rbf",
                 "--makeslot: the bitstream 'c.rbf' is the output file '-'; choose another name\n"},
             Case{"\"$T\" --makeslot - c.rbf c.rom >>c.rom",
                  "--makeslot: the ROM 'c.rom' is the output file '-'; choose another name\n"},
             Case{"\"$T\" --makeslot /dev/stdout c.rbf c.rom >>c.rom",
                  "--makeslot: the ROM 'c.rom' is the output file '/dev/stdout'; choose another "
                  "name\n"},
             Case{"\"$T\" --makeslot out9.bin - c.rom <out9.bin",
                  "--makeslot: the bitstream '-' is the output file 'out9.bin'; choose another "
                  "name\n"},
             Case{"\"$T\" --makeslot out9.bin c.rbf /dev/stdin <out9.bin",
                  "--makeslot: the ROM '/dev/stdin' is the output file 'out9.bin'; choose another "
                  "name\n"},
         }) {
        SCOPED_TRACE(c.script);
        write_file(path("c.rbf"), bitstream);
        write_file(path("c.rom"), rom);
        write_file(path("out9.bin"), old);
        const ProcessResult result = shell({}, c.script);

        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(read_file(path("c.rbf")), bitstream);
        EXPECT_EQ(read_file(path("c.rom")), rom);
        EXPECT_EQ(read_file(path("out9.bin")), old);
        EXPECT_EQ(read_file(path("flash.img")), noise(FlashBytes, 31));
    }
}

// The look at the input files before the board opens neither a FIFO (whose open would wait
// for its writer) nor the standard input (whose bytes it would take): each is read when its
// action comes, after the actions before it have run. The writer here starts only once the
// read before has made x.bin, and gives up waiting after thirty seconds.
TEST_F(StandardStreams, FifoAndStandardInputAreReadWhenTheirActionComes) {
    const Image data = noise(64, 39);  // the length that --len set for both
    const std::string wait_for_the_read =
        "i=0; while [ ! -e x.bin ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; "
        "if [ -e x.bin ]; then touch in_order; fi; ";
    for (const std::string& script : {
             "mkfifo p; \"$T\" --quiet --len 64 --readmem x.bin --writemem p & " +
                 wait_for_the_read + "cat data.bin > p; wait $!",
             "{ " + wait_for_the_read +
                 "cat data.bin; } | \"$T\" --quiet --len 64 --readmem x.bin "
                 "--writemem -",
         }) {
        SCOPED_TRACE(script);
        fs::remove(path("x.bin"));
        fs::remove(path("in_order"));
        fs::remove(path("p"));
        write_file(path("data.bin"), data);
        write_file(path("ram.img"), noise(RamBytes, 32));
        const ProcessResult result = shell({}, script);

        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(fs::exists(path("in_order"))) << "the input was opened before the read";
        // The read before took the RAM's old bytes; the input then went to the same address.
        EXPECT_EQ(read_file(path("x.bin")), slice(noise(RamBytes, 32), 0, 64));
        EXPECT_EQ(slice(read_file(path("ram.img")), 0, data.size()), data);
    }
}

// A run started with a standard stream closed: no file it opens (libusb's own among them)
// takes the stream's number, "-" on that stream is refused before the board is touched, and
// the files it names still get exactly the board's bytes.
TEST_F(StandardStreams, ClosedStreamIsNeitherReadNorWrittenByMistake) {
    struct Case {
        std::string script;
        int status;
        std::string out;
        std::string err;
        bool board_touched;
    };
    write_file(path("core.rbf"), noise(70'000, 35));
    for (const Case& c : {
             Case{"\"$T\" --len 8 --readmem - 1>&-", 255, "",
                  "tovarctl: the standard output is closed\n", false},
             Case{"\"$T\" --writemem - 0<&-", 255, "", "tovarctl: the standard input is closed\n",
                  false},
             // An optional ROM too: read as empty, the core would be programmed without it.
             Case{"\"$T\" --flashrbf 4 core.rbf /dev/stdin 0<&-", 255, "",
                  "tovarctl: the standard input is closed\n", false},
             Case{"\"$T\" --makeslot m.bin core.rbf - 0<&-", 255, "",
                  "tovarctl: the standard input is closed\n", false},
             Case{"\"$T\" --quiet --len 8 --readmem m.bin --len 8 --dumpmem 1>&-", 0, "", "", true},
             Case{"\"$T\" --quiet --len 8 --readmem m.bin 0<&- 2>&-", 0,
                  "getting 'm.bin' (8 bytes from 00000000.)...\n", "", true},
         }) {
        SCOPED_TRACE(c.script);
        fs::remove(path("m.bin"));
        const ProcessResult result = shell({}, c.script);

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        if (c.board_touched) {
            EXPECT_EQ(read_file(path("m.bin")), slice(noise(RamBytes, 32), 0, 8));
        } else {
            EXPECT_THAT(report(), testing::StartsWith("packets 0\n"));
            EXPECT_FALSE(fs::exists(path("m.bin")));
            EXPECT_EQ(read_file(path("flash.img")), noise(FlashBytes, 31));
        }
        EXPECT_EQ(read_file(path("ram.img")), noise(RamBytes, 32));
    }
}

}  // namespace

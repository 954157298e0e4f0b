// Writes the seed corpus of tool_fuzzer: each seed is a command line with its files, flash
// contents and faults, encoded in the fuzzer's input format and checked by decoding it again.
//   tool_fuzzer_seeds fuzz/corpus
// Or one input of a bare command line (empty files, no faults), e.g. to time or replay it:
//   tool_fuzzer_seeds --words input.bin --readimage out
// Or what an input means, e.g. one that the fuzzer found:
//   tool_fuzzer_seeds --show crash-...

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "protocol/packet.h"
#include "slot_image_oracle.h"

namespace {

using tool_fuzz::InputFile;
using tool_fuzz::LinkFault;
using tool_fuzz::LinkFaultKind;
using tool_fuzz::Plan;

// Indexes into tool_fuzz::ReplyOpcodes.
constexpr std::uint8_t StartCoreReply = 4;
// These numbers follow the order of ReplyOpcodes, which opens with CMD_POLL at 0 and
// CMD_FLASH_READ at 1. An opcode inserted before one of them shifts it, and the seeds below would
// then fault another command's reply.
constexpr std::uint8_t FlashReadReply = 1;
constexpr std::uint8_t FlashWriteReply = 2;
constexpr std::uint8_t MemReadReply = 6;
constexpr std::uint8_t MemWriteDataReply = 8;

// Steps by 7 and wraps at 256, so the default start gives 0x01, 0x08, 0x0F and so on. As 7 is odd,
// a value comes back only after 256 bytes, which makes a shifted or misplaced byte show up.
InputFile bytes(std::size_t size, std::uint8_t first = 0x01) {
    InputFile file;
    for (std::size_t i = 0; i < size; ++i) {
        file.bytes.push_back(static_cast<std::uint8_t>(first + i * 7));
    }
    return file;
}

// Data from `bytes` with a stretch of 0xFF, the value of erased flash, laid over it. A run that
// goes past the end is cut there: (600, 32, 600) gives 32 data bytes and then 568 of 0xFF.
InputFile erased_run(std::size_t size, std::size_t run_at, std::size_t run) {
    InputFile file = bytes(size, 0x10);
    for (std::size_t i = run_at; i < run_at + run && i < size; ++i) {
        file.bytes[i] = 0xFF;
    }
    return file;
}

// A file of GeneratedSizes[index] bytes.
InputFile generated(std::uint8_t index, std::uint8_t fill, bool pattern) {
    InputFile file;
    // The field is 1-based because 0 means that the literal `bytes` count. Index 7 is stored as 8
    // and selects GeneratedSizes[7], 1,048,573 bytes.
    file.generated = static_cast<std::uint8_t>(index + 1);
    file.fill = fill;
    file.pattern = pattern;
    return file;
}

// Each pair is a file name in the corpus directory and the plan stored there, so the names have to
// differ: a repeated one would overwrite the earlier seed. Within a plan, files[i] is the content
// of InputFileNames[i], so files[3] belongs to "-r", not to a numbered name.
std::vector<std::pair<std::string, Plan>> seeds() {
    std::vector<std::pair<std::string, Plan>> all;
    auto add = [&all](std::string name, std::vector<std::string> words) -> Plan& {
        Plan plan;
        plan.words = std::move(words);
        all.emplace_back(std::move(name), std::move(plan));
        // The reference points into the vector, and the next add may move its elements. Finish all
        // changes to one plan before adding another.
        return all.back().second;
    };

    Plan& info = add("info-directory", {"--info"});
    // A slot number and the bytes at its head. A head has 3 to 32 bytes, so these sit at the short
    // end.
    info.seeds = {{3, {0x05, 0x9D, 0x8B}},
                  {5, {0x00, 0x00, 0x2A}},
                  {7, {0x00, 0x00, 0x29}},
                  {15, {0x0F, 0xFF, 0xFF, 0x12}}};
    // Ten masks, one for each byte of the status reply. A zero leaves its byte as the board sent
    // it, here the fourth to the eighth.
    info.status_xor = {0x81, 0xFE, 0x10, 0, 0, 0, 0, 0, 0xA4, 0x5B};

    add("dumpmem-window", {"--addr", "0x8000", "--len", "32", "--dumpmem"});

    // The second --writemem takes the file that --readmem has just written, so "out" need not
    // exist before the run.
    Plan& memory = add("memory-round-trip", {"--len", "16", "--writemem", "f0", "--readmem", "out",
                                             "--writemem", "out", "--len", "0", "--dumpmem"});
    memory.files[0] = bytes(40);

    Plan& empty = add("writemem-empty", {"--writemem", "f1", "--dumpmem"});
    // An InputFile is empty by default; the assignment only spells out what this seed is about.
    empty.files[1] = {};

    Plan& slot = add("flashslot-read-back",
                     {"--flashslot", "2", "f0", "--info", "--len", "100", "--dumpflash"});
    slot.files[0] = erased_run(600, 32, 600);

    Plan& rbf = add("flashrbf-with-rom", {"--flashrbf", "3", "f0", "f1", "--info"});
    rbf.files[0] = bytes(39, 0x01);
    rbf.files[1] = bytes(16, 0xA0);

    // The first --flashrbf has an option where its second file could stand. The second one is
    // followed by "-r", which looks like an option but is the name of an existing file.
    Plan& no_rom = add("flashrbf-option-after-core",
                       {"--flashrbf", "2", "f0", "--info", "--flashrbf", "4", "f2", "-r"});
    no_rom.files[0] = bytes(38);
    no_rom.files[2] = bytes(3);
    no_rom.files[3] = bytes(8);

    // The dump covers 0x1FFFC0 to 0x1FFFFF, the last 64 bytes of slot 1, as a slot is 0x100000
    // bytes long.
    Plan& full = add("flashrbf-unlisted-size", {"--flashrbf", "1", "f0", "f1", "--len", "64",
                                                "--addr", "0x1FFFC0", "--dumpflash"});
    full.files[0] = generated(7, 0x5A, true);  // 1,048,573 bytes: the header would fill the slot
    // Core and the 3 header bytes already make 1,048,576, so these ten bytes go past the end of
    // the slot.
    full.files[1] = bytes(10);

    // The header's 3 bytes decide the count: 65,533 + 3 is 65,536, one sector, while 65,534 + 3 is
    // 65,537 and rounds up to two.
    Plan& sector = add("flashrbf-sector-edge", {"--flashrbf", "1", "f0", "--flashrbf", "2", "f1"});
    sector.files[0] = generated(2, 0x00, true);   // 65,533 bytes: exactly one sector
    sector.files[1] = generated(3, 0xFF, false);  // 65,534 bytes: two sectors

    add("device-control", {"--verbose", "--start", "3", "--jtagslot", "3", "--jtagslot", "15",
                           "--info", "--bootloader", "--info"});

    // Twelve words, the most that a plan may hold. The second dump starts 16 bytes below 2^32 and
    // asks for 32, so its range crosses the end of the 32-bit addresses; -16 has the same 32-bit
    // pattern as 0xfffffff0.
    add("number-spellings", {"--addr", "010", "--len", "0x20", "--dumpflash", "--addr",
                             "0xfffffff0", "--len", "32", "--dumpmem", "--addr", "-16"});
    // By C's rule for a leading zero, 010 is octal for 8, while 08 has no octal reading because 8
    // is not an octal digit.
    add("refused-number", {"--addr", "010", "--len", "08", "--dumpflash"});
    add("refused-slot", {"--info", "--flashslot", "16", "f0"});
    // One more than 0x2000000, which is 32 MiB.
    add("refused-length", {"--len", "0x2000001", "--dumpmem"});
    add("verbosity-after-action", {"--info", "--verbose"});

    Plan& erase = add("flash-faults", {"--debug", "--flashslot", "4", "f0", "--flashslot", "5",
                                       "f0", "--flashslot", "6", "f0", "--info"});
    erase.files[0] = bytes(200);
    // Counted from 1, so the first erase fails; the withheld reply below is the third one to a
    // flash write.
    erase.failing_erase = 1;
    erase.withhold = {{FlashWriteReply, 3, 0}};

    Plan& unplugged =
        add("disconnect-while-flashing", {"--flashslot", "6", "f0", "--readmem", "out", "--info"});
    // Exactly MaxLiteralFile, the upper limit for a file whose bytes are spelled out.
    unplugged.files[0] = bytes(4096);
    unplugged.disconnect_after = 40;

    Plan& link = add("link-faults", {"--len", "70", "--writemem", "f0", "--dumpmem", "--jtagslot",
                                     "1", "--info", "--flashslot", "8", "f0"});
    link.files[0] = bytes(70);
    // Transfers are counted from 0 over both directions. The phantom's `a` is the length that the
    // faked read claims, here a whole packet. Four entries are MaxLinkFaults; encode throws for
    // too many.
    link.link_faults = {{5, LinkFaultKind::garble, 0x40, 3},
                        {9, LinkFaultKind::phantom, static_cast<std::uint8_t>(PacketSize), 0},
                        {16, LinkFaultKind::drop, 0, 0},
                        {40, LinkFaultKind::lose, 2, 0}};

    Plan& replies = add("short-replies", {"--start", "2", "--dumpflash", "--info", "--len", "40",
                                          "--writemem", "f0"});
    replies.files[0] = bytes(40);
    // The first reply to the core start is cut to 3 bytes and the second flash-read reply to 10.
    // The last field counts only here; withheld and late replies leave it at 0.
    replies.short_replies = {{StartCoreReply, 1, 3}, {FlashReadReply, 2, 10}};
    replies.withhold = {{MemWriteDataReply, 2, 0}};

    // A reply that comes after its read gave up must not be taken for the next request's.
    Plan& late = add("late-reply", {"--readslot", "0", "f2", "--readslot", "1", "out", "--len",
                                    "40", "--dumpmem"});
    // The two heads differ by 0x7F at every position, so bytes of slot 0 that turn up in the read
    // of slot 1 can be told apart.
    late.seeds = {{0, bytes(32).bytes}, {1, bytes(32, 0x80).bytes}};
    late.late_replies = {{FlashReadReply, 3, 0}, {MemReadReply, 1, 0}};

    Plan& bus = add("bus-refuses", {"--verbose", "--info"});
    bus.bus_faults = tool_fuzz::bus_refuse_claim | tool_fuzz::bus_kernel_driver;

    // /dev/full opens but fails writes for lack of space, and "dir" is a directory where an input
    // file is expected, so both output and input fail.
    add("file-failures",
        {"--readmem", "/dev/full", "--flashslot", "4", "dir", "--writemem", "dir"});

    Plan& verify = add("verify-corrupt-write", {"--verify", "--flashslot", "2", "f0", "--info"});
    verify.files[0] = erased_run(600, 200, 100);
    // Offset 0x10 of slot 2, clear of the 0xFF run at 200 to 299. The file's byte there is 0x10 +
    // 16 * 7 = 0x80, whose inverse is 0x7F.
    verify.corrupt_write = 0x200010;

    Plan& quiet = add("verify-quiet-core", {"--quiet", "--verify", "--flashrbf", "3", "f0", "f1"});
    quiet.files[0] = bytes(39);
    quiet.files[1] = bytes(16, 0xA0);
    quiet.corrupt_write = 0x300003;  // the first bitstream byte

    Plan& skipped = add("verify-unwritten-byte", {"--verify", "--flashimage", "f0"});
    skipped.files[0] = erased_run(1000, 64, 100);
    // Offset 32,768, far past the 1000 bytes of f0, so no byte of the file belongs there.
    skipped.corrupt_write = 0x8000;

    Plan& oversize = add("oversized-files", {"--verify", "--flashslot", "0", "f0", "--flashrbf",
                                             "1", "f1", "f2", "--flashimage", "f3"});
    oversize.files[0] = generated(11, 0x11, false);  // 1,048,577 bytes: one above the slot
    oversize.files[1] = generated(4, 0x22, true);    // 65,536-byte core
    // 65,536 + 3 + 1,048,576 is 1,114,115 bytes, 65,539 more than a slot holds.
    oversize.files[2] = generated(10, 0x33, false);  // a ROM that cannot fit behind it
    oversize.files[3] = {};

    Plan& image = add("flashimage-small", {"--flashimage", "f0", "--len", "64", "--dumpflash",
                                           "--readslot", "0", "out"});
    // The first 64 bytes, as many as the dump asks for, are data; the 0xFF run starts right behind
    // them and ends at 164, where data resume.
    image.files[0] = erased_run(1000, 64, 100);

    Plan& erased = add("eraseslot-verify", {"--verify", "--eraseslot", "3", "--info"});
    // Gives the erase something to clear, since a slot without a seed is 0xFF throughout.
    erased.seeds = {{3, {0x00, 0x01, 0x00, 0x42}}};

    // Slot 2 is compared with the file just programmed into it, slot 3 with a core although
    // nothing has been written there.
    Plan& compare = add("compare-slot-and-core", {"--flashslot", "2", "f0", "--compareslot", "2",
                                                  "f0", "--comparerbf", "3", "f1", "f2"});
    compare.files[0] = bytes(300);
    compare.files[1] = bytes(40, 0x31);
    compare.files[2] = bytes(8, 0xC0);

    // A slot programmed from the image that the tests' oracle builds, so that the core's
    // comparison finds it equal; --makeslot writes the same image, checked whole.
    Plan& matching =
        add("comparerbf-matching-slot", {"--flashslot", "5", "f2", "--comparerbf", "5", "f0", "f1",
                                         "--makeslot", "out", "f0", "f1", "--info"});
    matching.files[0] = bytes(100, 0x21);
    matching.files[1] = bytes(50, 0x90);
    // Needs files 0 and 1 filled in first. The size is the bare 153 bytes of core, header and ROM,
    // not rounded up to a sector as a --makeslot output is.
    matching.files[2].bytes =
        expected_slot_image(matching.files[0].bytes, matching.files[1].bytes, 100 + 3 + 50);

    Plan& made =
        add("makeslot-without-board", {"--makeslot", "out", "f0", "f1", "--makeslot", "f2", "f0"});
    made.files[0] = bytes(39);
    made.files[1] = bytes(16, 0xA0);
    made.bus_faults = tool_fuzz::bus_absent;

    Plan& json = add("json-reads", {"--json", "--len", "64", "--readmem", "out", "--makeslot", "f2",
                                    "f0", "--dumpflash", "--info"});
    json.files[0] = bytes(39);
    json.link_faults = {{30, LinkFaultKind::lose, 2, 0}};

    // In cp's order, over a bitstream of one whole sector that begins with 0xFF: refused, kept.
    Plan& over_bitstream = add("makeslot-over-a-bitstream", {"--makeslot", "f0", "f1", "f2"});
    // Without the pattern the whole file would be 0xFF and look like erased flash.
    over_bitstream.files[0] = generated(4, 0xFF, true);
    over_bitstream.files[1] = bytes(40, 0x31);
    over_bitstream.files[2] = bytes(16, 0xA0);

    // A typo in the last name refuses the line before the erase; a file that an earlier action
    // writes is read as it wrote it.
    add("typo-in-the-last-name", {"--eraseslot", "4", "--flashrbf", "3", "f0", "out"});
    add("program-what-was-read", {"--readslot", "3", "out", "--flashslot", "4", "out"});

    add("help-after-verbosity", {"--debug", "--verbose", "--help"});
    add("version-after-action", {"--info", "--version"});
    add("no-arguments", {});
    return all;
}

// Binary mode keeps newline bytes from being translated on some platforms. An existing file is
// replaced, but a missing directory is not created.
void write(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

// Puts a space before each byte, so callers print the result straight after a colon. " ..."
// appears only when bytes were left out: two bytes with `most` 1 give " 05 ...".
std::string hex(std::span<const std::uint8_t> bytes, std::size_t most) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", bytes[i]);
        text += byte;
    }
    return bytes.size() > most ? text + " ..." : text;
}

void show(const Plan& plan) {
    std::printf("tovarctl");
    for (const std::string& word : plan.words) {
        std::printf(" '");
        // The unsigned type keeps bytes from 0x80 up positive, both for the range test and for
        // %02x, which would otherwise print a sign-extended value.
        for (unsigned char c : word) {
            std::printf(c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c);
        }
        std::printf("'");
    }
    std::printf("\nbus faults 0x%02x, failing erase %u, disconnect after %u packets\n",
                plan.bus_faults, plan.failing_erase, plan.disconnect_after);
    // Tests for presence, not for zero, because address 0 is a valid place for the corrupt write.
    if (plan.corrupt_write) {
        std::printf("the write that covers %08x stores that byte inverted\n", *plan.corrupt_write);
    }
    std::printf("status bits flipped:%s\n", hex(plan.status_xor, 10).c_str());
    for (const tool_fuzz::ReplyFault& fault : plan.withhold) {
        // The plan stores a place in the table; the lookup prints the command byte itself.
        std::printf("withhold reply to 0x%02x #%u\n", tool_fuzz::ReplyOpcodes[fault.opcode],
                    fault.nth);
    }
    for (const tool_fuzz::ReplyFault& fault : plan.short_replies) {
        std::printf("shorten reply to 0x%02x #%u to %u bytes\n",
                    tool_fuzz::ReplyOpcodes[fault.opcode], fault.nth, fault.length);
    }
    for (const tool_fuzz::ReplyFault& fault : plan.late_replies) {
        std::printf("late reply to 0x%02x #%u\n", tool_fuzz::ReplyOpcodes[fault.opcode], fault.nth);
    }
    // Indexed by the enumerator's value, so the order must stay that of LinkFaultKind.
    constexpr const char* Kinds[] = {"lose", "garble", "phantom", "drop"};
    for (const LinkFault& fault : plan.link_faults) {
        std::printf("link: %s transfer %u (a 0x%02x, b 0x%02x)\n",
                    Kinds[static_cast<int>(fault.kind)], fault.index, fault.a, fault.b);
    }
    for (const tool_fuzz::SlotSeed& seed : plan.seeds) {
        std::printf("slot %u begins:%s\n", seed.slot, hex(seed.bytes, 32).c_str());
    }
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        // Builds the whole file, up to 1,048,577 bytes for a generated one, so that the size is
        // the real one though only 16 bytes are printed.
        const std::vector<std::uint8_t> contents = plan.files[i].contents();
        std::printf("%s: %zu bytes:%s\n", tool_fuzz::InputFileNames[i], contents.size(),
                    hex(contents, 16).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool words = argc >= 4 && mode == "--words";
    const bool shows = argc == 3 && mode == "--show";
    // A lone argument that starts with "--" is refused, so "--show" without its file is not taken
    // for a corpus directory. Wrong usage returns 2, a failure during the work 1.
    if ((argc != 2 || mode.starts_with("--")) && !words && !shows) {
        std::fprintf(stderr,
                     "usage: %s <corpus directory>\n       %s --words <file> <word>...\n"
                     "       %s --show <file>\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    try {
        if (shows) {
            std::ifstream in(argv[2], std::ios::binary);
            const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                                 std::istreambuf_iterator<char>()};
            show(tool_fuzz::decode(data));
            return 0;
        }
        if (words) {
            Plan plan;
            // Everything after the file name is taken as it stands, options included. A word that
            // the format cannot spell makes encode throw, which ends in the handler below.
            plan.words.assign(argv + 3, argv + argc);
            write(argv[2], tool_fuzz::encode(plan));
            return 0;
        }
        for (const auto& [name, plan] : seeds()) {
            const std::vector<std::uint8_t> data = tool_fuzz::encode(plan);
            // Catches a plan whose values do not survive the format before its file is written.
            // Seeds written earlier in the loop stay in the directory.
            if (tool_fuzz::decode(data) != plan) {
                std::fprintf(stderr, "seed %s does not decode to itself\n", name.c_str());
                return 1;
            }
            write(std::string(argv[1]) + "/" + name, data);
            std::printf("%-28s %5zu bytes\n", name.c_str(), data.size());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

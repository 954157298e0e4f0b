// The flash of the model: NOR programming and erase, the read and write pointers, and the
// flash-access discipline.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "model_test_support.h"

namespace model_test {
namespace {

using testing::HasSubstr;
using tovarin_emu::FlashAccessSettleMs;
using tovarin_emu::FlashBytes;
using tovarin_emu::SectorBytes;

TEST(BoardPowerUp, FlashIsErasedRamIsZeroNothingCounted) {
    Board board;
    ASSERT_EQ(board.flash().size(), FlashBytes);
    ASSERT_EQ(board.ram().size(), tovarin_emu::RamBytes);
    // Erased NOR reads as all ones, and programming can only clear bits. Later tests rely on this
    // start state when they expect 0xFF next to the bytes they programmed.
    EXPECT_TRUE(std::all_of(board.flash().begin(), board.flash().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(board.ram().begin(), board.ram().end(),
                            [](std::uint8_t b) { return b == 0x00; }));
    EXPECT_TRUE(board.present());
    EXPECT_FALSE(board.reply_pending());
    EXPECT_EQ(board.packets_received(), 0u);
    EXPECT_TRUE(board.violations().empty());
    EXPECT_TRUE(board.trace().empty());
}

// ---- NOR programming: new = old AND data ----

struct NorCase {
    // The expected byte is written out for each case instead of being computed as old & data, so
    // the table doesn't repeat the rule it checks.
    std::uint8_t old_byte;
    std::uint8_t data;
    std::uint8_t expected;
};

// GoogleTest prints a failing parameter through this operator and finds it by argument-dependent
// lookup, so it has to stay in the namespace of the type. The int conversions make the bytes print
// as numbers instead of characters.
std::ostream& operator<<(std::ostream& os, const NorCase& c) {
    return os << "old " << int{c.old_byte} << " data " << int{c.data};
}

class BoardNorProgramming : public testing::TestWithParam<NorCase> {};

TEST_P(BoardNorProgramming, ProgramsOldAndData) {
    const NorCase c = GetParam();
    Board board;
    const std::uint32_t at = 0x120040;
    // The old contents go straight into the flash array, with no command and no pointer involved.
    // Only the 32 target bytes are set, so the bytes on both sides keep their power-up value for
    // the neighbour checks below.
    std::fill_n(board.flash().begin() + at, 32, c.old_byte);
    // The returned time is the first moment at which flash commands are honoured. Sending at any
    // earlier time would be refused, as the discipline tests below show.
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, at), t);
    const std::vector<std::uint8_t> data(32, c.data);
    const auto reply = exchange(board, with_data(CMD_FLASH_WRITE, 0, data), t);
    ASSERT_TRUE(reply);  // the acknowledgement
    EXPECT_EQ(reply->length, tovarin_emu::PacketBytes);
    for (std::uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(board.flash()[at + i], c.expected) << "byte " << i;
    }
    // One byte before and one after the unit must still be erased, which catches a write that
    // starts early or runs past 32 bytes.
    EXPECT_EQ(board.flash()[at - 1], 0xFF);
    EXPECT_EQ(board.flash()[at + 32], 0xFF);
    EXPECT_TRUE(board.violations().empty());
}

// Each expected value is old AND data. For example, 0x3C is 0011 1100 and 0x33 is 0011 0011, so
// only bits 4 and 5 survive, giving 0x30. The 0x00 with 0xFF case shows that programming cannot
// set a bit again.
INSTANTIATE_TEST_SUITE_P(Bits, BoardNorProgramming,
                         testing::Values(NorCase{0xFF, 0xA5, 0xA5},  // erased: data as sent
                                         NorCase{0xFF, 0x00, 0x00}, NorCase{0xFF, 0xFF, 0xFF},
                                         NorCase{0xA5, 0xFF, 0xA5},  // 0xFF changes nothing
                                         NorCase{0xF0, 0x0F, 0x00},  // bits only clear
                                         NorCase{0xA5, 0x5A, 0x00}, NorCase{0x00, 0xFF, 0x00},
                                         NorCase{0x3C, 0x33, 0x30}));

TEST(BoardFlash, ProgrammingTwiceWithoutEraseCorruptsEraseThenProgramRestores) {
    Board board;
    const std::uint64_t t = grant_flash(board);
    // The two patterns overlap in few bits, so programming one over the other matches neither. At
    // index 2, 0x12 & 0x83 leaves 0x02.
    const auto first = counting(0x10);
    const auto second = counting(0x81);

    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x50000), t);
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, first), t));
    // The first write moved the pointer on to 0x50020, so it has to be set back in order to hit
    // the same 32 bytes again.
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x50000), t);
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, second), t));
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(board.flash()[0x50000 + i], first[i] & second[i]);
    }

    // The payload byte is a sector number, not an address: sector 0x05 begins at 0x50000.
    const auto erased = exchange(board, request(CMD_FLASH_ERASE_SECTOR, 0, {0x05}), t);
    ASSERT_TRUE(erased);
    EXPECT_EQ(payload(*erased)[0], 0x00);
    // The erase does not bring the pointer back. It still stands at 0x50020 after the second
    // write, so without this line the data would land one unit too high.
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x50000), t);
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, second), t));
    EXPECT_EQ(bytes_of(board.flash().subspan(0x50000, 32)), second);
    EXPECT_TRUE(board.violations().empty());
}

// ---- Erase ----

class BoardSectorErase : public testing::TestWithParam<std::uint8_t> {};

TEST_P(BoardSectorErase, ErasesExactlyItsSectorAndRepliesZero) {
    const std::uint8_t sector = GetParam();
    Board board;
    // Starting from all zeros means that every 0xFF found afterwards was put there by the erase.
    std::fill(board.flash().begin(), board.flash().end(), std::uint8_t{0x00});
    const std::uint64_t t = grant_flash(board);

    const auto reply = exchange(board, request(CMD_FLASH_ERASE_SECTOR, 0, {sector}), t);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes[0], CMD_FLASH_ERASE_SECTOR);
    EXPECT_EQ(payload(*reply)[0], 0x00);

    const std::size_t first = std::size_t{sector} * SectorBytes;
    const auto flash = board.flash();
    EXPECT_TRUE(std::all_of(flash.begin() + first, flash.begin() + first + SectorBytes,
                            [](std::uint8_t b) { return b == 0xFF; }));
    // The check above shows that the sector is fully erased. This count over the whole flash shows
    // that nothing else is, so together they pin down the exact range.
    EXPECT_EQ(std::count(flash.begin(), flash.end(), std::uint8_t{0xFF}),
              std::ptrdiff_t{SectorBytes});
    EXPECT_TRUE(board.violations().empty());
}

// The values include both ends of the flash. Sector 0xFF is the last one, so its end coincides
// with the end of the flash.
INSTANTIATE_TEST_SUITE_P(Sectors, BoardSectorErase,
                         testing::Values(std::uint8_t{0x00}, std::uint8_t{0x02}, std::uint8_t{0x60},
                                         std::uint8_t{0xFF}));

TEST(BoardFlash, EraseLeavesTheWritePointerWhereItWas) {
    // The writer sets the pointer, erases its sectors, then programs from the pointer.
    Board board;
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x300000), t);
    // Sector 0x30 holds the address the write pointer was set to, and the rest follow it. If an
    // erase moved the pointer, the data would land elsewhere and the bytes at 0x300000 would stay
    // 0xFF.
    for (std::uint8_t sector = 0x30; sector <= 0x35; ++sector) {
        ASSERT_TRUE(exchange(board, request(CMD_FLASH_ERASE_SECTOR, 0, {sector}), t));
    }
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, counting(1)), t));
    EXPECT_EQ(bytes_of(board.flash().subspan(0x300000, 32)), counting(1));
}

// ---- Pointers ----

TEST(BoardFlash, ReadPointerAdvancesByThirtyTwo) {
    Board board;
    for (std::uint32_t i = 0; i < 96; ++i) {
        board.flash()[0x300000 + i] = static_cast<std::uint8_t>(i);
    }
    const std::uint64_t t = grant_flash(board);
    // The address is sent once for all three reads, so the second and third units can only match
    // if each read moves the pointer on by 32. Unit 2, for instance, must begin with 64.
    send(board, addressed(CMD_FLASH_SET_READ_ADDR, 0x300000), t);
    for (std::uint8_t unit = 0; unit < 3; ++unit) {
        const auto reply = exchange(board, request(CMD_FLASH_READ), t);
        ASSERT_TRUE(reply) << "unit " << int{unit};
        EXPECT_EQ(reply->bytes[0], CMD_FLASH_READ);
        EXPECT_EQ(bytes_of(payload(*reply)), counting(static_cast<std::uint8_t>(unit * 32)));
    }
    EXPECT_EQ(board.count(CMD_FLASH_READ), 3u);
}

TEST(BoardFlash, WritePointerAdvancesByThirtyTwo) {
    Board board;
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x20000), t);
    // Each unit carries on the count where the previous one stopped, so four writes from a single
    // address must form one unbroken run from 0 to 127.
    for (std::uint8_t unit = 0; unit < 4; ++unit) {
        ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, counting(unit * 32)), t));
    }
    EXPECT_EQ(bytes_of(board.flash().subspan(0x20000, 128)), counting(0, 128));
    EXPECT_EQ(board.flash()[0x20000 + 128], 0xFF);
}

TEST(BoardFlash, PointersAreIndependent) {
    Board board;
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x1000), t);
    // Both pointers are set before either is used. With one shared pointer, the write would move
    // it to 0x1020 and the read would return erased bytes instead of the data.
    send(board, addressed(CMD_FLASH_SET_READ_ADDR, 0x1000), t);
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, counting(0x40)), t));
    const auto reply = exchange(board, request(CMD_FLASH_READ), t);
    ASSERT_TRUE(reply);
    EXPECT_EQ(bytes_of(payload(*reply)), counting(0x40));
}

// Flash indexes are the sent address modulo FlashBytes. The next unit begins 32 bytes further on,
// again modulo FlashBytes.
struct WrapCase {
    const char* name;
    std::uint32_t address;        // as sent
    std::uint32_t first_byte_at;  // flash index of payload byte 0
    std::uint32_t next_unit_at;   // flash index where the following unit begins
};

std::ostream& operator<<(std::ostream& os, const WrapCase& c) {
    return os << c.name;
}

class BoardFlashWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(BoardFlashWrap, ReadsWrapAtSixteenMebibytes) {
    const WrapCase c = GetParam();
    Board board;
    for (std::uint32_t i = 0; i < FlashBytes; i += 1) {
        // Mixing in the higher address bits keeps the pattern from simply repeating every 256
        // bytes. With the low byte alone, 0x300000 and 0x000000 would hold the same data; here
        // their first bytes are 0x30 and 0x00.
        board.flash()[i] = static_cast<std::uint8_t>(i ^ (i >> 8) ^ (i >> 16));
    }
    auto expected_unit = [&](std::uint32_t from) {
        std::vector<std::uint8_t> unit(32);
        for (std::uint32_t i = 0; i < 32; ++i) {
            // The modulo is applied per byte, not per unit, because one unit may take its first
            // bytes from the end of the flash and the rest from its start.
            unit[i] = board.flash()[(from + i) % FlashBytes];
        }
        return unit;
    };
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_READ_ADDR, c.address), t);
    const auto first = exchange(board, request(CMD_FLASH_READ), t);
    const auto second = exchange(board, request(CMD_FLASH_READ), t);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(bytes_of(payload(*first)), expected_unit(c.first_byte_at));
    EXPECT_EQ(bytes_of(payload(*second)), expected_unit(c.next_unit_at));
}

TEST_P(BoardFlashWrap, WritesWrapAtSixteenMebibytes) {
    const WrapCase c = GetParam();
    Board board;
    const std::uint64_t t = grant_flash(board);
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, c.address), t);
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, counting(0x00)), t));
    // This second unit counts from 0x80 to 0x9F, so it cannot be confused with the first, and
    // neither unit contains 0xFF.
    ASSERT_TRUE(exchange(board, with_data(CMD_FLASH_WRITE, 0, counting(0x80)), t));
    for (std::uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(board.flash()[(c.first_byte_at + i) % FlashBytes], i);
        EXPECT_EQ(board.flash()[(c.next_unit_at + i) % FlashBytes], 0x80 + i);
    }
    // Since no programmed byte is 0xFF and the two units do not overlap, exactly 64 bytes may
    // differ from the erased state. A stray write anywhere else would lower the count.
    EXPECT_EQ(std::count(board.flash().begin(), board.flash().end(), std::uint8_t{0xFF}),
              std::ptrdiff_t{FlashBytes - 64});
}

// In StraddlesTheEnd, a unit at 0xFFFFF0 puts 16 bytes at the end of the flash and 16 at indexes
// 0x00 to 0x0F, so the next unit begins at 0x10. In BeyondTheFlash, 0x01000020 modulo 16 MiB is
// 0x20.
INSTANTIATE_TEST_SUITE_P(
    Addresses, BoardFlashWrap,
    testing::Values(WrapCase{"LastUnit", 0xFFFFE0, 0xFFFFE0, 0x000000},
                    WrapCase{"StraddlesTheEnd", 0xFFFFF0, 0xFFFFF0, 0x000010},
                    WrapCase{"BeyondTheFlash", 0x01000020, 0x000020, 0x000040},
                    WrapCase{"HighBitsIgnored", 0xFF300000, 0x300000, 0x300020}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// ---- Flash-access discipline ----

enum class Scenario {
    NoAccessSincePowerUp,
    OneMillisecondEarly,  // access, then the command at +349 ms
    JustSettled,          // access, then the command at +350 ms
    LongAfterAccess,
    AfterCoreStart,        // access, core start, command
    AccessAfterCoreStart,  // access, core start, access, command +350 ms
    EarlyAfterReaccess,    // access, core start, access, command +349 ms
};

struct DisciplineCase {
    const char* name;
    Scenario scenario;
    // When this is true, the test expects no violation at all and does not look at violation_part,
    // which is why those cases leave it empty.
    bool honoured;
    const char* violation_part;  // what the sentence must say when refused
};

struct FlashCommand {
    std::uint8_t opcode;
    // The two set-address commands give no reply even when honoured, so a missing reply alone does
    // not show that a command was refused.
    bool has_reply;
};

std::ostream& operator<<(std::ostream& os, const FlashCommand& c) {
    return os << "opcode " << int{c.opcode};
}
std::ostream& operator<<(std::ostream& os, const DisciplineCase& c) {
    return os << c.name;
}

class BoardFlashAccessDiscipline
    : public testing::TestWithParam<std::tuple<FlashCommand, DisciplineCase>> {};

// The erase names sector 0x10, which begins at 0x100000, the very area the test below fills with
// zeros. Change one and the other must follow, or the erase check no longer looks at the right
// place.
PacketData flash_command(std::uint8_t opcode) {
    switch (opcode) {
        case CMD_FLASH_WRITE:
            return with_data(CMD_FLASH_WRITE, 0, counting(0));
        case CMD_FLASH_ERASE_SECTOR:
            return request(CMD_FLASH_ERASE_SECTOR, 0, {0x10});
        case CMD_FLASH_SET_READ_ADDR:
        case CMD_FLASH_SET_WRITE_ADDR:
            return addressed(opcode, 0x100000);
        default:
            return request(opcode);
    }
}

TEST_P(BoardFlashAccessDiscipline, HonouredOnlyAfterSettledAccess) {
    const auto [command, c] = GetParam();
    Board board;
    std::uint64_t t = 1000;
    // The flash holds something other than 0xFF so that an erase shows.
    std::fill_n(board.flash().begin() + 0x100000, SectorBytes, std::uint8_t{0x00});
    switch (c.scenario) {
        case Scenario::NoAccessSincePowerUp:
            break;
        case Scenario::OneMillisecondEarly:
            // grant_flash returns the access time plus 350 ms, so one less puts the command at 349
            // ms, the last moment at which it must be refused.
            t = grant_flash(board, t) - 1;
            break;
        case Scenario::JustSettled:
            t = grant_flash(board, t);
            break;
        case Scenario::LongAfterAccess:
            t = grant_flash(board, t) + 100000;
            break;
        case Scenario::AfterCoreStart:
            t = grant_flash(board, t) + 10;
            ASSERT_TRUE(exchange(board, request(CMD_START_CORE, 1), t));
            // The long wait rules out the settle time as the cause: what makes the command fail
            // here is the core start after the access.
            t += 1000;
            break;
        case Scenario::AccessAfterCoreStart:
        case Scenario::EarlyAfterReaccess:
            t = grant_flash(board, t) + 10;
            ASSERT_TRUE(exchange(board, request(CMD_START_CORE, 1), t));
            // The second access comes after the core start and begins its own settle time, so t is
            // now counted from this access and not from the first.
            t = grant_flash(board, t + 5);
            if (c.scenario == Scenario::EarlyAfterReaccess) {
                t -= 1;
            }
            break;
    }
    // The set-up itself must cause no violation; otherwise the count of one expected below could
    // not be pinned on the command under test.
    ASSERT_TRUE(board.violations().empty());

    // A refused command is still accepted as a packet, so receive returns true in every case. The
    // refusal shows in the missing reply, the unchanged flash and the recorded violation.
    EXPECT_TRUE(board.receive(flash_command(command.opcode), t));
    EXPECT_EQ(board.reply_pending(), c.honoured && command.has_reply);
    board.take_reply();
    const bool erased = board.flash()[0x100000] == 0xFF;
    // This holds for all five commands: only an honoured erase may turn the byte to 0xFF. The
    // write command does not touch it, because the write pointer was never set in this test and
    // does not point here.
    EXPECT_EQ(erased, c.honoured && command.opcode == CMD_FLASH_ERASE_SECTOR);

    if (c.honoured) {
        EXPECT_TRUE(board.violations().empty());
    } else {
        ASSERT_EQ(board.violations().size(), 1u);
        const std::string& sentence = board.violations()[0];
        EXPECT_THAT(sentence, HasSubstr("refused"));
        EXPECT_THAT(sentence, HasSubstr(c.violation_part));
        char code[8];
        std::snprintf(code, sizeof code, "0x%02x", command.opcode);
        EXPECT_THAT(sentence, HasSubstr(code));
    }
    EXPECT_EQ(board.count(command.opcode), 1u);  // refused or not, the packet was received
}

// Combine runs each of the five commands through each of the seven cases, 35 tests in all.
INSTANTIATE_TEST_SUITE_P(
    FiveCommands, BoardFlashAccessDiscipline,
    testing::Combine(
        testing::Values(FlashCommand{CMD_FLASH_READ, true}, FlashCommand{CMD_FLASH_WRITE, true},
                        FlashCommand{CMD_FLASH_ERASE_SECTOR, true},
                        FlashCommand{CMD_FLASH_SET_READ_ADDR, false},
                        FlashCommand{CMD_FLASH_SET_WRITE_ADDR, false}),
        testing::Values(
            DisciplineCase{"NoAccessSincePowerUp", Scenario::NoAccessSincePowerUp, false,
                           "since power-up"},
            DisciplineCase{"At349ms", Scenario::OneMillisecondEarly, false, "349 ms"},
            DisciplineCase{"At350ms", Scenario::JustSettled, true, ""},
            DisciplineCase{"LongAfter", Scenario::LongAfterAccess, true, ""},
            DisciplineCase{"AfterCoreStart", Scenario::AfterCoreStart, false, "START_CORE"},
            DisciplineCase{"ReaccessAfterCoreStart", Scenario::AccessAfterCoreStart, true, ""},
            DisciplineCase{"ReaccessAt349ms", Scenario::EarlyAfterReaccess, false, "349 ms"})),
    [](const testing::TestParamInfo<BoardFlashAccessDiscipline::ParamType>& info) {
        char name[64];
        // GoogleTest requires parameter names to be unique and to hold only letters, digits and
        // underscores. The opcode separates the commands and the case name separates the
        // scenarios, so new case names must follow the same limits.
        std::snprintf(name, sizeof name, "Op%02X_%s", std::get<0>(info.param).opcode,
                      std::get<1>(info.param).name);
        return std::string(name);
    });

TEST(BoardFlashDiscipline, RefusedCommandsHaveNoEffect) {
    Board board;
    std::fill_n(board.flash().begin(), 64, std::uint8_t{0x5A});
    send(board, addressed(CMD_FLASH_SET_WRITE_ADDR, 0x0), 0);  // refused: pointer stays 0
    send(board, addressed(CMD_FLASH_SET_READ_ADDR, 0x20), 0);  // refused: pointer stays 0
    // If this write were honoured, the zeros would clear the 0x5A at index 0, as 0x5A & 0x00 is
    // 0x00.
    send(board, with_data(CMD_FLASH_WRITE, 0, std::vector<std::uint8_t>(32, 0x00)), 0);
    EXPECT_EQ(board.flash()[0], 0x5A);
    EXPECT_EQ(board.violations().size(), 3u);

    const std::uint64_t t = grant_flash(board, 10);
    const auto reply = exchange(board, request(CMD_FLASH_READ), t);
    ASSERT_TRUE(reply);
    EXPECT_EQ(payload(*reply)[0], 0x5A);  // read pointer never moved to 0x20: it reads 0
    // The count stays at the three early refusals, so the read after a settled access added none.
    EXPECT_EQ(board.violations().size(), 3u);
}

TEST(BoardFlashDiscipline, AnotherAccessRestartsTheSettleTime) {
    Board board;
    grant_flash(board, 0);
    grant_flash(board, 300);
    // This is 600 ms after the first access, which would be long enough if that one still counted.
    // The refusal shows that the time runs from the latest access.
    send(board, addressed(CMD_FLASH_SET_READ_ADDR, 0), 600);  // 300 ms after the second
    ASSERT_EQ(board.violations().size(), 1u);
    // 650 is exactly 350 ms after the access at 300, so the command is honoured and the violation
    // count does not grow.
    send(board, addressed(CMD_FLASH_SET_READ_ADDR, 0), 650);
    EXPECT_EQ(board.violations().size(), 1u);
}

TEST(BoardFlashDiscipline, NonFlashCommandsNeedNoAccess) {
    Board board;
    // All four commands are sent at time 0 with no access granted before them, and each must still
    // get its reply.
    EXPECT_TRUE(exchange(board, addressed(CMD_MEM_READ, 0), 0));
    EXPECT_TRUE(exchange(board, request(CMD_GET_VERSION), 0));
    EXPECT_TRUE(exchange(board, request(CMD_START_CORE, 0), 0));
    EXPECT_TRUE(exchange(board, request(CMD_SET_JTAGSLOT, 0, {1}), 0));
    EXPECT_TRUE(board.violations().empty());
}

}  // namespace
}  // namespace model_test

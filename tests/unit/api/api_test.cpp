// Tests of libtovarin's public calls: failures as values on the handle, what the handle says
// and when, progress, cancelling, and handles that share nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "board_on_fake_bus.h"
#include "protocol/commands.h"
#include "regex_matcher.h"
#include "slot_image_oracle.h"
#include "test_bytes.h"
#include "tool_run.h"
#include "tovarin.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// One message line as the callback got it. The defaulted comparison covers level and text, so a
// test can compare the whole of said_ with an expected list, order included.
struct Said {
    int level;
    std::string line;
    bool operator==(const Said&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failed comparison as
// "level: line" instead of raw bytes.
void PrintTo(const Said& s, std::ostream* os) {
    *os << s.level << ": " << s.line;
}

// One progress report. The label is a std::string so that the record owns its text and doesn't
// depend on the callback's pointer after the callback returns.
struct Heard {
    std::uint32_t done;
    std::uint32_t total;
    std::string label;
};

// A board on the fake bus and a handle open on it, whose messages and progress are kept.
class Api : public testing::Test {
  protected:
    // Starts each test with a board without faults. A test that needs faults calls plug again,
    // which replaces the board, the handle and the connection made here.
    void SetUp() override { plug({}); }
    void TearDown() override { tovarin_close(handle_); }

    // Closes the old handle while its board is still there, then restarts the process, plugs a new
    // board and opens a handle on it. The first call, from SetUp, passes a null handle to
    // tovarin_close. The callbacks are set before the connect, so they are in place for everything
    // the handle does on the bus.
    void plug(tovarin_emu::Faults faults) {
        tovarin_close(handle_);
        // If tovarin_create stored nothing and the ASSERT below left the function, TearDown would
        // otherwise close the old handle a second time.
        handle_ = nullptr;
        process_.restart();
        process_.plug_board({}, std::move(faults));
        fake_usb::record_calls(false);
        ASSERT_EQ(tovarin_create(&handle_), 0);
        // The handle keeps the addresses of said_ and heard_, which are members of the fixture.
        // TearDown closes the handle before they are destroyed.
        tovarin_set_messages(handle_, remember_line, &said_);
        tovarin_set_progress(handle_, remember_progress, &heard_);
        // The result is kept, not asserted, so that a test can check it for itself. A test with
        // faults does so to be sure that they did not strike while connecting.
        connected_ = tovarin_connect(handle_, nullptr);
        // Drops what was said while connecting, so that a test can compare said_ with exactly the
        // lines of its own calls. heard_ is not cleared.
        said_.clear();
    }

    // A C callback has no object, so the function is static and finds the test's vector through
    // the user pointer given at registration.
    static void remember_line(void* user, int level, const char* line) {
        static_cast<std::vector<Said>*>(user)->push_back({level, line});
    }
    static void remember_progress(void* user, std::uint32_t done, std::uint32_t total,
                                  const char* label) {
        static_cast<std::vector<Heard>*>(user)->push_back({done, total, label});
    }

    // Joins neighbouring reports with the same label into one. Erasing, Erasing, Flashing gives
    // {Erasing, Flashing}, while Erasing, Flashing, Erasing gives all three, so a phase that came
    // back would show up in a comparison.
    std::vector<std::string> labels() const {
        std::vector<std::string> seen;
        for (const Heard& h : heard_) {
            if (seen.empty() || seen.back() != h.label) {
                seen.push_back(h.label);
            }
        }
        return seen;
    }

    // Asks process_ each time, because plug puts another board in place and a reference kept
    // across it would be to the old one.
    tovarin_emu::Board& board() { return process_.board(); }
    // Returns a copy, so the result stays as it was when later calls program the flash, and can be
    // compared with a vector directly.
    std::vector<std::uint8_t> flash(std::uint32_t address, std::uint32_t size) {
        const auto bytes = board().flash().subspan(address, size);
        return {bytes.begin(), bytes.end()};
    }

    FreshProcess process_;
    tovarin_board* handle_ = nullptr;
    int connected_ = 0;
    std::vector<Said> said_;
    std::vector<Heard> heard_;
};

// A failed open still gives a handle, which names the cause.
TEST(ApiOpen, FailedOpenGivesAHandleThatNamesTheCause) {
    // One way for the open to fail: arrange sets up the fake bus, device is the caller's choice of
    // board (null for no choice), and the rest is what the handle must then report.
    struct Case {
        const char* name;
        std::function<void(FreshProcess&)> arrange;
        const char* device;
        int code;
        const char* kind;
        const char* message;
    };
    const std::vector<Case> cases{
        {"no board", [](FreshProcess&) { fake_usb::script().devices.clear(); }, nullptr,
         TOVARIN_E_NO_BOARD, "no_board", "No Tovarin found on Bus"},
        {"none where chosen", [](FreshProcess& p) { p.plug_board(); }, "1-4", TOVARIN_E_NO_BOARD,
         "no_board", "no Tovarin at 1-4"},
        {"several",
         [](FreshProcess&) {
             // Two devices on different ports and no choice between them: the open must refuse
             // instead of taking the first.
             fake_usb::script().devices = {{.address = 2, .ports = {1}},
                                           {.address = 3, .ports = {2}}};
         },
         nullptr, TOVARIN_E_SEVERAL_BOARDS, "several_boards",
         "several Tovarin boards are attached"},
        {"no rights",
         [](FreshProcess& p) {
             tovarin_emu::Faults f;
             f.deny_access = true;
             p.plug_board({}, f);
         },
         nullptr, TOVARIN_E_NO_PERMISSION, "no_permission",
         "Tovarin on bus 001 device 002 cannot be opened: LIBUSB_ERROR_ACCESS - Access denied "
         "(insufficient permissions); install the udev rule 60-tovarin.rules"},
        {"held",
         [](FreshProcess& p) {
             tovarin_emu::Faults f;
             f.refuse_claim = true;
             p.plug_board({}, f);
         },
         nullptr, TOVARIN_E_BUSY, "busy", "Tovarin is in use by another program"},
        {"not a device", [](FreshProcess& p) { p.plug_board(); }, "4:", TOVARIN_E_ARGUMENT,
         "bad_argument",
         "'4:' is not a board: <bus>:<device> (as lsusb shows them), a port path (1-4.2) or a "
         "serial number (serial=<serial number>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh process, so neither the devices of the case before nor its faults
        // carry over into this one.
        FreshProcess process;
        c.arrange(process);
        tovarin_board* board = nullptr;
        Captured output;
        int result = 0;
        // Only the open runs under capture. Its result leaves the lambda through a variable,
        // because capture itself returns the output.
        output = capture([&] { result = tovarin_open(c.device, &board); });
        EXPECT_EQ(result, c.code);
        // Fatal, since every check below reads the cause from this handle. It also ends the
        // remaining cases.
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(tovarin_error_code(board), c.code);
        EXPECT_STREQ(tovarin_error_name(tovarin_error_code(board)), c.kind);
        EXPECT_STREQ(tovarin_error_message(board), c.message);
        // The opening's failures are said in the library's words: the line is the message.
        EXPECT_STREQ(tovarin_error_line(board), c.message);
        // Nothing said without a callback: the library writes to no stream of its own.
        EXPECT_EQ(output.out + output.err, "");
        // The handle exists but has no board. The expected code says so, and not that the buffer
        // is null or the length zero.
        EXPECT_EQ(tovarin_readmem(board, nullptr, 0, 0), TOVARIN_E_NOT_OPEN);
        tovarin_close(board);
        // Closing the handle of a failed open must give back whatever the attempt had opened by
        // then, both the device and the library context.
        EXPECT_EQ(fake_usb::open_handles(), 0);
        EXPECT_EQ(fake_usb::open_contexts(), 0);
    }
}

// Makes a failure first and checks that it left a message, so that the empty message after the
// successful tovarin_getstatus proves a clearing and not merely that nothing was ever set.
TEST_F(Api, SuccessClearsTheLastFailure) {
    ASSERT_EQ(connected_, 0);
    // Slots run from 0 to 15, so 16 is refused as an argument.
    EXPECT_EQ(tovarin_startcore(handle_, 16, nullptr), TOVARIN_E_ARGUMENT);
    EXPECT_STRNE(tovarin_error_message(handle_), "");
    tovarin_status status{};
    EXPECT_EQ(tovarin_getstatus(handle_, &status), 0);
    EXPECT_EQ(tovarin_error_code(handle_), 0);
    EXPECT_STREQ(tovarin_error_message(handle_), "");
    EXPECT_EQ(status.spiactive, 1);
}

// Each kind of failure the board can cause comes back as its own code, with the line that
// named the cause and, for programming, the range left half-done.
struct Failure {
    // Also becomes the last part of the test's name, through the generator at the end of the
    // instantiation, so it must be unique and hold only letters, digits and underscores.
    const char* name;
    // A function instead of a value: the faults are built when the test runs and handed to plug.
    std::function<tovarin_emu::Faults()> faults;
    std::function<int(tovarin_board*)> operation;
    int code;
    // A regular expression that must match the whole message, which is why literal parentheses in
    // it are escaped.
    const char* message_pattern;
    // True where the operation stopped with its range begun but not finished. A verify that finds
    // a mismatch comes after the programming is done, so it leaves no such range.
    bool unfinished;
};

void PrintTo(const Failure& f, std::ostream* os) {
    *os << f.name;
}

// Api derives from testing::Test, so the parameter comes in through WithParamInterface instead of
// TestWithParam.
class ApiFailure : public Api, public testing::WithParamInterface<Failure> {};

// One whole sector, 0x10000 bytes. It has static storage, so the lambdas in the parameter list can
// use it without capturing it.
const std::vector<std::uint8_t> Sector = pattern(0x10000);

// Plugs a board with the case's faults in place of the one from SetUp, runs the operation, and
// then checks the same failure from each side: the return value, the code and message on the
// handle, the unfinished range and the lines said.
TEST_P(ApiFailure, IsAValueOnTheHandle) {
    plug(GetParam().faults());
    // A fault that already struck while connecting would make the operation fail for another
    // reason than the one under test.
    ASSERT_EQ(connected_, 0);
    const Captured output =
        capture([&] { EXPECT_EQ(GetParam().operation(handle_), GetParam().code); });
    EXPECT_EQ(output.out + output.err, "");  // said through the callback only
    EXPECT_EQ(tovarin_error_code(handle_), GetParam().code);
    EXPECT_THAT(std::string(tovarin_error_message(handle_)),
                FullyMatches(GetParam().message_pattern));
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    EXPECT_EQ(tovarin_unfinished_range(handle_, &first, &last), GetParam().unfinished ? 1 : 0);
    if (GetParam().unfinished) {
        // The range is that of the one sector written, with its last address included: 0x300000 +
        // 0x10000 - 1 = 0x30ffff.
        EXPECT_EQ(first, 0x300000U);
        EXPECT_EQ(last, 0x30ffffU);
    }
    // The message is for a program's user: no pointer, and nothing of the tool.
    const std::string message = tovarin_error_message(handle_);
    // Looks for 0x with eight hex digits after it. The message "erase of sector 0x0030 failed"
    // passes with its four digits, and so does an address such as 00300040, which has no prefix.
    EXPECT_FALSE(std::regex_search(message, std::regex("0x[0-9a-f]{8}"))) << message;
    EXPECT_THAT(message, testing::Not(testing::AnyOf(HasSubstr("tovarctl"), HasSubstr("--"))));
    // The failure's line is the first error line said, the system's own.
    const auto error = std::find_if(said_.begin(), said_.end(),
                                    [](const Said& s) { return s.level == TOVARIN_LEVEL_ERROR; });
    if (error != said_.end()) {
        EXPECT_EQ(error->line, tovarin_error_line(handle_));
    } else {
        // With no error line said, the handle must have no line to give either, even though its
        // message is set.
        EXPECT_STREQ(tovarin_error_line(handle_), "");
    }
}

// Faults of a board that leaves the nth request with this opcode unanswered, counting from 1. With
// CMD_FLASH_WRITE and 40, 39 writes are acknowledged and the 40th reaches the board without a
// reply.
tovarin_emu::Faults withhold(std::uint8_t opcode, std::uint32_t nth) {
    tovarin_emu::Faults faults;
    faults.withhold.push_back({opcode, nth});
    return faults;
}

// The faults and operations are chosen so that the message can be foretold. The range case passes
// the end of the flash: 0xFF0000 + 0x20000 = 0x1010000, while 16 slots of 0x100000 bytes end at
// 0x1000000. Cases with empty faults fail on their arguments or on an empty slot.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ApiFailure,
    testing::Values(
        Failure{
            "timeout", [] { return withhold(CMD_MEM_READ, 2); },
            [](tovarin_board* b) {
                // The length must need at least two read requests, as the fault withholds the
                // second reply. A read done in one request would succeed.
                std::vector<std::uint8_t> buffer(100);
                return tovarin_readmem(b, buffer.data(), 100, 0);
            },
            TOVARIN_E_TIMEOUT,
            "timed out waiting for the board's reply to CMD_MEM_READ \\(LIBUSB_ERROR_TIMEOUT\\)",
            false},
        Failure{"board_left",
                [] {
                    // The board goes away partway through the programming. The pattern accepts any
                    // flash command, taken or answered, so the case does not depend on exactly
                    // which request meets the disconnect.
                    tovarin_emu::Faults f;
                    f.disconnect_after = 30;
                    return f;
                },
                [](tovarin_board* b) {
                    return tovarin_writeflash(b, Sector.data(), 0x10000, 0x300000, 0);
                },
                TOVARIN_E_BOARD_LEFT,
                "the board left the USB bus before it (took|answered) CMD_FLASH_[A-Z_]+ "
                "\\(LIBUSB_ERROR_NO_DEVICE\\)",
                true},
        Failure{"erase_failed",
                [] {
                    // The first erase fails. The message names the sector by number: 0x300000 /
                    // 0x10000 = 0x30, printed as 0x0030.
                    tovarin_emu::Faults f;
                    f.failing_erase = 1;
                    return f;
                },
                [](tovarin_board* b) {
                    return tovarin_writeflash(b, Sector.data(), 0x10000, 0x300000, 0);
                },
                TOVARIN_E_ERASE, "tovarin_writeflash: erase of sector 0x0030 failed", true},
        Failure{"mismatch",
                [] {
                    // The address lies inside the sector written below. Nothing fails during the
                    // programming, so the operation must ask for a verify (its last argument is 1)
                    // to notice the changed byte.
                    tovarin_emu::Faults f;
                    f.corrupt_write = 0x300040;
                    return f;
                },
                [](tovarin_board* b) {
                    return tovarin_writeflash(b, Sector.data(), 0x10000, 0x300000, 1);
                },
                TOVARIN_E_MISMATCH,
                "verify failed at 00300040: wrote .., read .. \\(1 bytes differ\\)", false},
        Failure{"no_core", [] { return tovarin_emu::Faults{}; },
                [](tovarin_board* b) { return tovarin_startcore(b, 4, nullptr); },
                TOVARIN_E_NO_CORE, "slot 4 holds no core", false},
        Failure{"bad_address", [] { return tovarin_emu::Faults{}; },
                [](tovarin_board* b) {
                    // 0x301000 is not a multiple of the sector size 0x10000, so the address is
                    // refused before anything is begun and no unfinished range is left.
                    return tovarin_writeflash(b, Sector.data(), 0x10000, 0x301000, 0);
                },
                TOVARIN_E_ARGUMENT, "tovarin_writeflash: bad address", false},
        Failure{"range_past_the_flash", [] { return tovarin_emu::Faults{}; },
                [](tovarin_board* b) { return tovarin_eraseflash(b, 0x20000, 0xFF0000); },
                TOVARIN_E_ARGUMENT, "tovarin_eraseflash: bad range", false},
        Failure{"slot_16", [] { return tovarin_emu::Faults{}; },
                [](tovarin_board* b) { return tovarin_setjtagslot(b, 16); }, TOVARIN_E_ARGUMENT,
                "no such slot; the flash has slots 0 to 15", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Programs a sector, compares it with itself, then with a copy that differs in two places. A
// difference is a result of the comparison here, so no line is said about it, although the return
// value is the mismatch code.
TEST_F(Api, CompareNamesTheFirstDifferenceAndSaysNothing) {
    ASSERT_EQ(tovarin_writeflash(handle_, Sector.data(), 0x10000, 0x300000, 0), 0);
    said_.clear();
    std::uint32_t first = 0;
    EXPECT_EQ(tovarin_compareflash(handle_, Sector.data(), 0x10000, 0x300000, &first), 0);
    auto changed = Sector;
    // Two offsets in ascending order. The lower one gives the first address, 0x300000 + 0x1234 =
    // 0x301234, and both together give the count of 2.
    changed[0x1234] ^= 0x01;
    changed[0x2000] ^= 0x80;
    EXPECT_EQ(tovarin_compareflash(handle_, changed.data(), 0x10000, 0x300000, &first),
              TOVARIN_E_MISMATCH);
    EXPECT_EQ(first, 0x301234U);
    tovarin_difference difference{};
    ASSERT_EQ(tovarin_last_difference(handle_, &difference), 1);
    EXPECT_EQ(difference.address, 0x301234U);
    EXPECT_EQ(difference.count, 2U);
    // expected is the caller's byte and found is the one on the flash. Swapping them would still
    // give the right address and count, so the two are checked separately.
    EXPECT_EQ(difference.expected, changed[0x1234]);
    EXPECT_EQ(difference.found, Sector[0x1234]);
    EXPECT_TRUE(said_.empty());
    EXPECT_EQ(flash(0x300000, 0x10000), Sector);  // nothing was written
}

// A range not in whole sectors is programmed as whole sectors, the rest erased; bytes outside
// the range keep what they held.
TEST_F(Api, WriteflashPadsTheLastSectorAndVerifiesTheWholeOfIt) {
    // 0x5A differs from the erased value 0xFF, so a byte that was erased can be told from one that
    // was left alone.
    std::fill(board().flash().begin(), board().flash().end(), std::uint8_t{0x5A});
    // One sector and 100 bytes, which takes two sectors: 0x20000 bytes, of which the last 65436
    // are padding.
    const auto data = noise(0x10000 + 100, 3);
    ASSERT_EQ(tovarin_writeflash(handle_, data.data(), static_cast<std::uint32_t>(data.size()),
                                 0x200000, 1),
              0);
    auto expected = data;
    expected.resize(0x20000, 0xFF);
    EXPECT_EQ(flash(0x200000, 0x20000), expected);
    // The bytes just before and just after the two sectors show that the erase did not reach their
    // neighbours.
    EXPECT_EQ(flash(0x1FFFFF, 1), std::vector<std::uint8_t>{0x5A});
    EXPECT_EQ(flash(0x220000, 1), std::vector<std::uint8_t>{0x5A});
    EXPECT_THAT(labels(), ElementsAre("Erasing", "Flashing", "Verifying"));
    // The verify runs to the padded end, 0x20000 = 131072, and not to the 65636 bytes given. The
    // line said names the same number.
    EXPECT_EQ(heard_.back().done, 0x20000U);
    EXPECT_EQ(said_,
              (std::vector<Said>{{TOVARIN_LEVEL_NORMAL, "verified 131072 bytes at 00200000"}}));
}

TEST_F(Api, EachOperationNamesItsProgress) {
    std::vector<std::uint8_t> buffer(0x10000);
    const std::vector<std::pair<std::function<int()>, const char*>> operations{
        {[&] { return tovarin_readmem(handle_, buffer.data(), 64, 0); }, "Reading"},
        {[&] { return tovarin_writemem(handle_, buffer.data(), 64, 0); }, "Writing"},
        {[&] { return tovarin_readflash(handle_, buffer.data(), 64, 0); }, "Reading Flash"},
        {[&] { return tovarin_eraseflash(handle_, 0x10000, 0); }, "Erasing"},
        {[&] { return tovarin_compareflash(handle_, buffer.data(), 64, 0, nullptr); }, "Comparing"},
        {[&] { return tovarin_verifyflash(handle_, buffer.data(), 0, 0); }, "Verifying"},
    };
    for (const auto& [operation, label] : operations) {
        SCOPED_TRACE(label);
        heard_.clear();
        // The result is ignored, since only the reports matter here. The compare, for one, reads a
        // sector that the erase before it has just cleared, against bytes read earlier, and may
        // well find a difference.
        operation();
        // Even the verify, which is called with a length of 0, must report at least once.
        ASSERT_FALSE(heard_.empty());
        EXPECT_THAT(labels(), ElementsAre(label));
        // The first report comes before any work is counted, so a caller can draw its bar at zero.
        EXPECT_EQ(heard_.front().done, 0U);
    }
}

// The phase callback hears the same reports as the label callback, each with its phase, and
// the phase's label is the one the label callback got.
TEST_F(Api, ThePhaseCallbackHearsEveryReportWithItsPhase) {
    // What the phase callback gets. It carries no label, so the test looks the label up from the
    // phase.
    struct Phased {
        int phase;
        std::uint32_t done;
        std::uint32_t total;
    };
    std::vector<Phased> phased;
    // Set beside the label callback that plug registered, not in its place: both must hear the
    // same write. The lambda captures nothing, so it converts to a C function pointer, and the
    // vector travels as the user pointer.
    tovarin_set_phase_progress(
        handle_,
        [](void* user, int phase, std::uint32_t done, std::uint32_t total) {
            static_cast<std::vector<Phased>*>(user)->push_back({phase, done, total});
        },
        &phased);
    const auto data = noise(0x10000 + 100, 7);
    ASSERT_EQ(tovarin_writeflash(handle_, data.data(), static_cast<std::uint32_t>(data.size()),
                                 0x400000, 1),
              0);
    // Fatal, because the loop indexes both vectors with one counter. heard_ has been filling since
    // before the connect, so the sizes agree only if connecting reported no progress.
    ASSERT_EQ(phased.size(), heard_.size());
    std::vector<int> phases;
    for (std::size_t i = 0; i < phased.size(); ++i) {
        EXPECT_EQ(phased[i].done, heard_[i].done);
        EXPECT_EQ(phased[i].total, heard_[i].total);
        EXPECT_EQ(std::string(tovarin_phase_label(phased[i].phase)), heard_[i].label);
        if (phases.empty() || phases.back() != phased[i].phase) {
            phases.push_back(phased[i].phase);
        }
    }
    EXPECT_THAT(phases, ElementsAre(TOVARIN_PHASE_ERASING, TOVARIN_PHASE_PROGRAMMING,
                                    TOVARIN_PHASE_VERIFYING));
    // The erase counts the two sectors; the other phases count bytes.
    EXPECT_EQ(phased.front().total, 2U);
    // Two sectors of 0x10000 bytes: the total includes the padding after the 65636 bytes given.
    EXPECT_EQ(phased.back().total, 0x20000U);
    // The handle lives until TearDown, but phased ends with this function, so the callback is
    // taken away first.
    tovarin_set_phase_progress(handle_, nullptr, nullptr);
}

// Every code has a name of its own and a text of its own; any other value is unknown.
TEST(CodeTexts, NameAndExplainEveryCode) {
    std::set<std::string> names;
    std::set<std::string> texts;
    // Walks the codes from the lowest to TOVARIN_OK without a gap. A new code below
    // TOVARIN_E_NOT_OPEN would lie outside this loop, so its bound must move along with it.
    for (int code = TOVARIN_E_NOT_OPEN; code <= TOVARIN_OK; ++code) {
        SCOPED_TRACE(code);
        names.insert(tovarin_error_name(code));
        texts.insert(tovarin_strerror(code));
        EXPECT_STRNE(tovarin_error_name(code), "unknown");
        EXPECT_STRNE(tovarin_strerror(code), "unknown failure code");
    }
    // The sets drop duplicates, so a name shared by two codes makes the count fall short of the
    // number of codes, both ends included.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(1 - TOVARIN_E_NOT_OPEN));
    EXPECT_EQ(texts.size(), names.size());
    EXPECT_STREQ(tovarin_strerror(TOVARIN_OK), "success");
    EXPECT_STREQ(tovarin_strerror(TOVARIN_E_TIMEOUT), "the board did not answer in time");
    EXPECT_STREQ(tovarin_error_name(TOVARIN_E_TIMEOUT), "timeout");
    // The value just above TOVARIN_OK, one far below the codes and the two ends of int, where a
    // lookup by index would go furthest astray.
    for (const int other : {1, -99, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(tovarin_error_name(other), "unknown") << other;
        EXPECT_STREQ(tovarin_strerror(other), "unknown failure code") << other;
    }
}

// The header's API version names the newest symbol version node that the library exports:
// TOVARIN_1.1 is 0x00010001.
TEST(ApiVersion, IsTheNewestSymbolVersion) {
    std::ifstream map(TOVARIN_SYMBOL_MAP);
    ASSERT_TRUE(map) << TOVARIN_SYMBOL_MAP;
    const std::string text{std::istreambuf_iterator<char>(map), {}};
    // Matches a line that opens a version node, with the minor number optional. The multiline flag
    // lets ^ match at each line start and not just at the start of the text.
    const std::regex node(R"(^TOVARIN_(\d+)(?:\.(\d+))?\s*\{)", std::regex::multiline);
    long newest = -1;
    for (auto found = std::sregex_iterator(text.begin(), text.end(), node);
         found != std::sregex_iterator(); ++found) {
        // Major in the upper 16 bits, minor in the lower. A node without a minor, such as
        // TOVARIN_2, counts as 0x00020000; the check for a match is needed because std::stol
        // throws on an empty string.
        const long version =
            (std::stol((*found)[1]) << 16) | ((*found)[2].matched ? std::stol((*found)[2]) : 0);
        // Strictly greater, so a node listed twice fails as well as one out of order. The start
        // value of -1 lets the first node pass.
        EXPECT_GT(version, newest) << "the nodes come oldest first";
        newest = version;
    }
    EXPECT_EQ(newest, TOVARIN_API_VERSION);
}

// Besides the real phases it tries TOVARIN_PHASE_NONE and a value on either side of the range, 8
// and -1, which must give an empty string that a caller can print.
TEST(PhaseLabel, NamesEveryPhaseAndNothingElse) {
    const std::vector<std::pair<int, std::string>> labels{
        {TOVARIN_PHASE_READING_RAM, "Reading"},
        {TOVARIN_PHASE_WRITING_RAM, "Writing"},
        {TOVARIN_PHASE_READING_FLASH, "Reading Flash"},
        {TOVARIN_PHASE_ERASING, "Erasing"},
        {TOVARIN_PHASE_PROGRAMMING, "Flashing"},
        {TOVARIN_PHASE_VERIFYING, "Verifying"},
        {TOVARIN_PHASE_COMPARING, "Comparing"},
        {TOVARIN_PHASE_NONE, ""},
        {8, ""},
        {-1, ""},
    };
    for (const auto& [phase, label] : labels) {
        // One side is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(tovarin_phase_label(phase), label) << phase;
    }
}

// Verbose and debug lines cost their formatting only when asked for.
TEST_F(Api, LevelsAboveNormalAreSaidOnlyWhenAskedFor) {
    std::vector<std::uint8_t> buffer(32);
    tovarin_readmem(handle_, buffer.data(), 32, 0x40);
    EXPECT_TRUE(said_.empty());
    // Raising the level adds lines and keeps those below it: at debug level the last comparison
    // expects a debug, a normal and an error line, in the order said.
    tovarin_set_message_level(handle_, TOVARIN_LEVEL_VERBOSE);
    tovarin_readmem(handle_, buffer.data(), 32, 0x40);
    EXPECT_EQ(
        said_,
        (std::vector<Said>{{TOVARIN_LEVEL_VERBOSE, "reading 00000020 bytes from 00000040..."}}));
    said_.clear();
    tovarin_set_message_level(handle_, TOVARIN_LEVEL_DEBUG);
    tovarin_startcore(handle_, 4, nullptr);
    EXPECT_EQ(said_, (std::vector<Said>{{TOVARIN_LEVEL_DEBUG, "tovarin_startcore: 4"},
                                        {TOVARIN_LEVEL_NORMAL, "Size of Core: 16777215"},
                                        {TOVARIN_LEVEL_ERROR, "slot 4 holds no core"}}));
}

// A cancel from another thread, here from the progress callback, stops programming before its
// next request: the range it began is named, the flash outside it is untouched, the request
// is used up, and the handle works afterwards.
TEST_F(Api, CancelStopsAtTheNextRequestAndLeavesTheHandleUsable) {
    std::fill(board().flash().begin(), board().flash().end(), std::uint8_t{0x11});
    const auto data = noise(0x30000, 5);
    // All that the callback needs, handed over through its one user pointer, as a lambda with
    // captures would not convert to a C function pointer.
    struct Stop {
        tovarin_board* handle;
        std::uint64_t* requests_then;
        tovarin_emu::Board* board;
    };
    // Serves as a flag as well as a count: zero means that the cancel has not been asked for yet.
    std::uint64_t requests_then = 0;
    Stop stop{handle_, &requests_then, &board()};
    // Replaces the fixture's progress callback, so heard_ gets nothing from this write.
    tovarin_set_progress(
        handle_,
        [](void* user, std::uint32_t done, std::uint32_t /*total*/, const char* label) {
            auto* s = static_cast<Stop*>(user);
            // Waits until 0x1000 bytes are reported, so that the erase is over and programming is
            // under way. The zero check makes the cancel happen once; a later one would also move
            // the count that the test compares with.
            if (std::string(label) == "Flashing" && done >= 0x1000 && *s->requests_then == 0) {
                tovarin_cancel(s->handle);
                *s->requests_then = s->board->packets_received();
            }
        },
        &stop);
    const int result = tovarin_writeflash(handle_, data.data(), 0x30000, 0x400000, 1);
    EXPECT_EQ(result, TOVARIN_E_CANCELLED);
    EXPECT_STREQ(tovarin_error_name(tovarin_error_code(handle_)), "cancelled");
    // The board's count at the cancel and after the return must agree: a single further request,
    // even one to tidy up, would raise it.
    EXPECT_EQ(board().packets_received(), requests_then);  // nothing sent after the cancel
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    ASSERT_EQ(tovarin_unfinished_range(handle_, &first, &last), 1);
    EXPECT_EQ(first, 0x400000U);
    // The whole range asked for is unfinished, not just the part reached: 0x400000 + 0x30000 - 1 =
    // 0x42ffff.
    EXPECT_EQ(last, 0x42ffffU);
    EXPECT_EQ(flash(0x3FFFFF, 1), std::vector<std::uint8_t>{0x11});
    EXPECT_EQ(flash(0x430000, 1), std::vector<std::uint8_t>{0x11});
    // A cancel is the caller's own wish, so it comes back as a code without an error line.
    EXPECT_TRUE(std::none_of(said_.begin(), said_.end(),
                             [](const Said& s) { return s.level == TOVARIN_LEVEL_ERROR; }));

    // Takes the callback away before the write is repeated. It points at stop, which ends with
    // this function, while the handle lives on until TearDown.
    tovarin_set_progress(handle_, nullptr, nullptr);
    // The same write with no withdrawal in between: it succeeds only if the earlier cancel was
    // used up. Success also clears the unfinished range.
    ASSERT_EQ(tovarin_writeflash(handle_, data.data(), 0x30000, 0x400000, 1), 0);
    EXPECT_EQ(flash(0x400000, 0x30000), data);
    EXPECT_EQ(tovarin_unfinished_range(handle_, nullptr, nullptr), 0);
}

// A cancel between calls stops the next one before it sends anything.
TEST_F(Api, CancelBetweenCallsStopsTheNextBeforeItsFirstRequest) {
    const std::uint64_t before = board().packets_received();
    tovarin_cancel(handle_);
    EXPECT_EQ(tovarin_eraseflash(handle_, 0x10000, 0), TOVARIN_E_CANCELLED);
    EXPECT_EQ(board().packets_received(), before);
    // Nothing was sent, so nothing was begun and there is no range to name. Both pointers may be
    // null when just the answer is wanted.
    EXPECT_EQ(tovarin_unfinished_range(handle_, nullptr, nullptr), 0);
    // The refused call has used the request up, so the same erase now goes through.
    EXPECT_EQ(tovarin_eraseflash(handle_, 0x10000, 0), 0);

    // A request withdrawn stops nothing.
    tovarin_cancel(handle_);
    // Unlike the case above, no call runs between the cancel and its withdrawal, and the next one
    // must succeed at once.
    tovarin_withdraw_cancel(handle_);
    EXPECT_EQ(tovarin_eraseflash(handle_, 0x10000, 0), 0);
}

// The caller's buffer ends where the range does: the board's last unit is not stored whole.
TEST_F(Api, ReadsWriteNoByteBeyondTheRange) {
    const auto bytes = noise(40, 7);
    std::copy(bytes.begin(), bytes.end(), board().flash().begin() + 0x500000);
    std::copy(bytes.begin(), bytes.end(), board().ram().begin() + 0x100);
    for (const bool from_flash : {true, false}) {
        SCOPED_TRACE(from_flash ? "flash" : "RAM");
        // 0xEE marks bytes not written. The length of 37 is chosen to end inside one of the
        // board's units: the whole units run to 40, so storing the last one complete would
        // overwrite buffer[37].
        std::vector<std::uint8_t> buffer(41, 0xEE);
        ASSERT_EQ(from_flash ? tovarin_readflash(handle_, buffer.data(), 37, 0x500000)
                             : tovarin_readmem(handle_, buffer.data(), 37, 0x100),
                  0);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 37, buffer.begin()));
        EXPECT_EQ(buffer[37], 0xEE);
        // Counts the bytes handed to the caller, 37, and not the 40 that whole units come to.
        EXPECT_EQ(tovarin_transferred(handle_), 37U);
    }
    std::vector<std::uint8_t> units(64, 0xEE);
    // This call takes the room (64) apart from the length (37) and stores whole units, so the
    // bytes up to 40 arrive too.
    ASSERT_EQ(tovarin_readflash_units(handle_, units.data(), 64, 37, 0x500000), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 40, units.begin()));  // the whole unit
    // The room beyond the units does not keep its 0xEE either.
    EXPECT_EQ(units[63], 0xFF);
}

TEST_F(Api, ReadThatFailsSaysHowMuchArrived) {
    plug(withhold(CMD_FLASH_READ, 3));
    std::vector<std::uint8_t> buffer(256);
    EXPECT_EQ(tovarin_readflash(handle_, buffer.data(), 256, 0), TOVARIN_E_TIMEOUT);
    // Two replies of 32 bytes came before the third was withheld: 2 * 32 = 64.
    EXPECT_EQ(tovarin_transferred(handle_), 64U);
}

// A board without the flash access answers no flash command: each flash operation whose access
// request did not go out stops before its first flash command, having changed nothing and
// read nothing, and the next one asks for the access again and works.
TEST_F(Api, FlashOperationStopsWhenItsAccessRequestFails) {
    // Noise over the whole flash, so that an erase or a write anywhere would show in the
    // comparison after the failed operation.
    const auto old = noise(TOVARIN_FLASH_BYTES, 6);
    const auto data = noise(1000, 7);
    const std::vector<std::pair<const char*, std::function<int(tovarin_board*)>>> operations{
        {"readflash",
         [](tovarin_board* b) {
             std::vector<std::uint8_t> buffer(100, 0xEE);
             const int result = tovarin_readflash(b, buffer.data(), 100, 0x300000);
             // Returns 1 if the read failed but still touched the buffer. That is neither the
             // transfer failure nor success, so the caller's check fails. Otherwise the call's own
             // result goes through.
             return result == 0 || buffer == std::vector<std::uint8_t>(100, 0xEE) ? result : 1;
         }},
        {"getcoreinfo",
         [](tovarin_board* b) {
             tovarin_slot slot{};
             return tovarin_getcoreinfo(b, 3, &slot);
         }},
        {"writeflash",
         [&](tovarin_board* b) { return tovarin_writeflash(b, data.data(), 1000, 0x300000, 1); }},
        {"eraseflash", [](tovarin_board* b) { return tovarin_eraseflash(b, 0x10000, 0x300000); }},
        {"compareflash",
         [&](tovarin_board* b) {
             // Compares with the very bytes the flash was filled with, so that the second run,
             // which has the access, returns 0.
             std::uint32_t first = 0;
             return tovarin_compareflash(b, old.data() + 0x300000, 1000, 0x300000, &first);
         }},
    };
    for (const auto& [name, run] : operations) {
        tovarin_emu::Faults faults;
        // The first access request fails to go out, and later ones are sent. Each operation gets a
        // new board and handle, because a handle that already has the access would not ask for it.
        faults.failed_sends.push_back({CMD_FLASH_ACCESS, 1});
        plug(faults);
        std::copy(old.begin(), old.end(), board().flash().begin());
        EXPECT_EQ(run(handle_), TOVARIN_E_TRANSFER) << name;
        std::uint32_t first = 0;
        // Only the answer matters, so one variable stands in for both ends.
        EXPECT_EQ(tovarin_unfinished_range(handle_, &first, &first), 0) << name;
        for (const std::uint8_t opcode :
             {CMD_FLASH_SET_READ_ADDR, CMD_FLASH_SET_WRITE_ADDR, CMD_FLASH_READ, CMD_FLASH_WRITE,
              CMD_FLASH_ERASE_SECTOR}) {
            EXPECT_EQ(board().count(opcode), 0U) << name << " sent " << command_name(opcode);
        }
        EXPECT_TRUE(std::equal(old.begin(), old.end(), board().flash().begin())) << name;
        // The same call on the same handle: a library that noted the access as granted although
        // the request failed would skip it now and send flash commands that the board does not
        // answer.
        EXPECT_EQ(run(handle_), 0) << name;
        EXPECT_EQ(board().count(CMD_FLASH_ACCESS), 1U) << name;  // the board saw the second
        EXPECT_TRUE(board().violations().empty()) << name;
    }
}

// After programming, the count is of the caller's bytes that the flash holds as given:
// programmed, or left erased where they are a run of 0xFF; the padding to the sector is not
// the caller's. The verify's reading adds nothing.
TEST_F(Api, TransferredCountsTheBytesAWriteLeftOnTheFlash) {
    auto data = noise(0x10000 + 100, 4);
    // A run of 0xFF inside the data, which an erased flash already holds. It starts and ends on a
    // 32-byte chunk.
    std::fill_n(data.begin() + 1024, 4096, 0xFF);
    const auto length = static_cast<std::uint32_t>(data.size());
    for (const int verify : {0, 1}) {
        ASSERT_EQ(tovarin_writeflash(handle_, data.data(), length, 0x200000, verify), 0);
        // The same count with and without the verify: 65636, without the padding and without the
        // bytes read back.
        EXPECT_EQ(tovarin_transferred(handle_), length) << verify;
    }
    EXPECT_EQ(tovarin_eraseflash(handle_, 0x10000, 0x200000), 0);
    // The count belongs to the latest operation, and an erase leaves none of the caller's bytes on
    // the flash.
    EXPECT_EQ(tovarin_transferred(handle_), 0U);

    // The 40th write's reply does not come: the 39 chunks acknowledged and the run passed over
    // before them count; the slot's first chunk waits for the rest and is not among them.
    plug(withhold(CMD_FLASH_WRITE, 40));
    EXPECT_EQ(tovarin_writeflash(handle_, data.data(), length, 0x200000, 0), TOVARIN_E_TIMEOUT);
    EXPECT_EQ(board().count(CMD_FLASH_WRITE), 40U);
    // 1248 + 4096 = 5344. The 1024 bytes before the run are 32 chunks, of which the first is held
    // back, so 31 are acknowledged there. The other 8 follow after the run, which is therefore
    // passed over and counted.
    EXPECT_EQ(tovarin_transferred(handle_), 39U * 32 + 4096);
}

TEST_F(Api, StatusDirectoryAndPlace) {
    const auto image = expected_slot_image(noise(100, 2), {}, 0x10000);
    std::copy(image.begin(), image.end(), board().flash().begin() + 0x300000);
    tovarin_slot slot{};
    ASSERT_EQ(tovarin_getcoreinfo(handle_, 3, &slot), 0);
    EXPECT_EQ(slot.state, TOVARIN_SLOT_CORE);
    // The 100 bytes of the bitstream and three more: the size listed is not the bitstream's alone.
    EXPECT_EQ(slot.size, 103U);
    // Slot 2 was not written, so this also shows that the second call replaces what the first left
    // in slot.
    ASSERT_EQ(tovarin_getcoreinfo(handle_, 2, &slot), 0);
    EXPECT_EQ(slot.state, TOVARIN_SLOT_EMPTY);
    tovarin_place place{};
    ASSERT_EQ(tovarin_place_of(handle_, &place), 0);
    EXPECT_EQ(place.bus, 1);
    EXPECT_EQ(place.device, 2);
    EXPECT_STREQ(place.port, "1-1");
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    ASSERT_EQ(tovarin_getversion(handle_, &major, &minor), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 2);
}

TEST_F(Api, ListWithoutAHandleFindsTheBoardsAndOpensNone) {
    tovarin_place places[4]{};
    std::uint32_t count = 0;
    EXPECT_EQ(tovarin_list(nullptr, nullptr, places, 4, &count), 0);
    // The count is of boards found, not of the room given, which is 4.
    EXPECT_EQ(count, 1U);
    EXPECT_STREQ(places[0].port, "1-1");
    // A choice that matches nothing sets the count to 0, so the 1 from the call before does not
    // linger.
    EXPECT_EQ(tovarin_list(nullptr, "2-1", places, 4, &count), TOVARIN_E_NO_BOARD);
    EXPECT_EQ(count, 0U);
    // Checks how the text is written, not whether such a board is attached: there is none at 1-4.2
    // here. The prefix serial= marks as a serial number what would otherwise read as a port path.
    EXPECT_EQ(tovarin_check_device("1-4.2"), 0);
    EXPECT_EQ(tovarin_check_device("TVR0001"), 0);
    EXPECT_EQ(tovarin_check_device("serial=1-4.2"), 0);
    EXPECT_EQ(tovarin_check_device("1:"), TOVARIN_E_ARGUMENT);
    EXPECT_EQ(tovarin_check_device("-v"), TOVARIN_E_ARGUMENT);
    EXPECT_EQ(tovarin_check_device(nullptr), TOVARIN_E_ARGUMENT);
}

// Two boards, one with a serial number; the listing gives each its entry, the handle gives
// the open board's serial, and the serial opens its board.
TEST(ApiSerial, ListedOpenedByAndReadFromTheHandle) {
    FreshProcess process;
    process.plug_board();
    fake_usb::script().devices = {{.address = 2, .ports = {1}},
                                  {.address = 3, .ports = {2}, .serial = u"TVR0002"}};
    tovarin_board_entry entries[3]{};
    std::uint32_t count = 0;
    // Room for one entry and two boards: the call succeeds and the count tells the caller how much
    // room to come back with.
    ASSERT_EQ(tovarin_list_boards(nullptr, nullptr, entries, 1, &count), 0);
    EXPECT_EQ(count, 2U);  // beyond the room given
    ASSERT_EQ(tovarin_list_boards(nullptr, nullptr, entries, 3, &count), 0);
    ASSERT_EQ(count, 2U);
    EXPECT_STREQ(entries[0].place.port, "1-1");
    EXPECT_STREQ(entries[0].serial, "");
    EXPECT_STREQ(entries[1].place.port, "1-2");
    EXPECT_EQ(entries[1].place.device, 3);
    EXPECT_STREQ(entries[1].serial, "TVR0002");
    EXPECT_STREQ(entries[2].place.port, "");  // nothing written past the boards
    // The old listing reads no serial, and opens nothing to do it.
    tovarin_place places[2]{};
    // Taken after the listings above, so the comparison shows whether tovarin_list itself tried to
    // open a device.
    const std::size_t opened = fake_usb::open_attempts().size();
    ASSERT_EQ(tovarin_list(nullptr, nullptr, places, 2, &count), 0);
    EXPECT_EQ(fake_usb::open_attempts().size(), opened);
    // By serial number: the listing keeps that board, the open takes it.
    ASSERT_EQ(tovarin_list_boards(nullptr, "TVR0002", entries, 3, &count), 0);
    EXPECT_EQ(count, 1U);
    EXPECT_STREQ(entries[0].place.port, "1-2");
    EXPECT_EQ(tovarin_list(nullptr, "serial=TVR0009", places, 2, &count), TOVARIN_E_NO_BOARD);
    // A null list is refused when the room is said to be 1.
    EXPECT_EQ(tovarin_list_boards(nullptr, nullptr, nullptr, 1, &count), TOVARIN_E_ARGUMENT);

    tovarin_board* board = nullptr;
    ASSERT_EQ(tovarin_open("TVR0002", &board), 0);
    tovarin_place place{};
    ASSERT_EQ(tovarin_place_of(board, &place), 0);
    EXPECT_STREQ(place.port, "1-2");
    char serial[TOVARIN_SERIAL_BYTES] = "x";
    EXPECT_EQ(tovarin_serial_of(board, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "TVR0002");
    // Never cut short: a serial that does not fit is refused, and the room left empty.
    char small[7] = "x";
    // The serial has 7 characters and needs 8 bytes with its end. The room of 7 is one too few,
    // while the array of 8 below is just enough.
    EXPECT_EQ(tovarin_serial_of(board, small, sizeof small), TOVARIN_E_ARGUMENT);
    EXPECT_STREQ(small, "");
    char exact[8] = "x";
    EXPECT_EQ(tovarin_serial_of(board, exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "TVR0002");
    EXPECT_EQ(tovarin_serial_of(board, nullptr, 8), TOVARIN_E_ARGUMENT);
    EXPECT_EQ(tovarin_serial_of(nullptr, serial, sizeof serial), TOVARIN_E_ARGUMENT);
    // The refused calls above returned their codes but did not store them on the handle, so a
    // failure from an earlier operation would still be readable.
    EXPECT_EQ(tovarin_error_code(board), 0);  // the getter leaves the failure alone
    tovarin_close(board);

    // A board without a serial number gives "", and a handle with no board none.
    ASSERT_EQ(tovarin_open("1-1", &board), 0);
    EXPECT_EQ(tovarin_serial_of(board, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "");
    tovarin_close(board);
    // A handle made without connecting has no board, which is told apart from a board with an
    // empty serial number.
    ASSERT_EQ(tovarin_create(&board), 0);
    EXPECT_EQ(tovarin_serial_of(board, serial, sizeof serial), TOVARIN_E_NOT_OPEN);
    tovarin_close(board);
    EXPECT_EQ(fake_usb::open_handles(), 0);
}

// Two handles on two boards: each programs its own board, and one's failure is not the other's.
TEST(ApiHandles, ShareNothing) {
    FreshProcess process;
    // The bus script holds pointers to both boards, so they must outlive the handles. The handles
    // are closed at the end of the test, before the boards are destroyed.
    BoardOnFakeBus first;
    BoardOnFakeBus second;
    fake_usb::script().devices = {{.address = 2, .ports = {1}, .device = &first},
                                  {.address = 3, .ports = {2}, .device = &second}};
    tovarin_board* a = nullptr;
    tovarin_board* b = nullptr;
    // The boards are chosen in two ways, by port path and by bus and device number.
    ASSERT_EQ(tovarin_open("1-1", &a), 0);
    ASSERT_EQ(tovarin_open("1:3", &b), 0);
    const auto one = noise(0x10000, 11);
    const auto two = noise(0x10000, 12);
    ASSERT_EQ(tovarin_writeflash(a, one.data(), 0x10000, 0x100000, 1), 0);
    // 0x100800 is not at the start of a sector, so b fails on its argument. a's code is read
    // straight after, with no call on a in between that could have cleared it.
    EXPECT_EQ(tovarin_writeflash(b, two.data(), 0x10000, 0x100800, 0), TOVARIN_E_ARGUMENT);
    EXPECT_EQ(tovarin_error_code(a), 0);
    ASSERT_EQ(tovarin_writeflash(b, two.data(), 0x10000, 0x100000, 1), 0);
    // Reads the sector from the emulated board itself instead of through a handle, so a mix-up of
    // the handles could not hide.
    const auto slot_of = [](BoardOnFakeBus& bus) {
        const auto bytes = bus.board().flash().subspan(0x100000, 0x10000);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(slot_of(first), one);
    EXPECT_EQ(slot_of(second), two);
    // Each asked for the flash on its own board: a shared flag would have skipped one.
    EXPECT_EQ(first.board().count(CMD_FLASH_ACCESS), 1U);
    EXPECT_EQ(second.board().count(CMD_FLASH_ACCESS), 1U);
    tovarin_close(a);
    tovarin_close(b);
}

// Sizes in, and the result and length expected of tovarin_makeslot. On refusal the length must be
// 0.
struct SlotImage {
    std::size_t bitstream;
    std::size_t rom;
    std::uint32_t capacity;
    int result;
    std::uint32_t length;
};

void PrintTo(const SlotImage& c, std::ostream* os) {
    *os << c.bitstream << "+" << c.rom << " into " << c.capacity;
}

// Uses no board: building a slot image takes neither a handle nor the fake bus.
class MakeSlot : public testing::TestWithParam<SlotImage> {};

TEST_P(MakeSlot, BuildsWhatTheBoardListsOrRefuses) {
    const auto bitstream = noise(GetParam().bitstream, 21);
    const auto rom = noise(GetParam().rom, 22);
    // One byte more than the capacity, all 0xEE, so that a write past the end, or any write by a
    // refused call, can be seen.
    std::vector<std::uint8_t> slot(GetParam().capacity + 1, 0xEE);
    // Neither 0 nor a sector multiple, so the length expected must have been stored by the call.
    std::uint32_t length = 99;
    EXPECT_EQ(
        tovarin_makeslot(bitstream.data(), static_cast<std::uint32_t>(bitstream.size()),
                         rom.empty() ? nullptr : rom.data(), static_cast<std::uint32_t>(rom.size()),
                         slot.data(), GetParam().capacity, &length),
        GetParam().result);
    EXPECT_EQ(length, GetParam().length);
    EXPECT_EQ(slot[GetParam().capacity], 0xEE);  // never past the capacity
    // Cuts the buffer to the length reported before comparing it with the separately built image.
    // The room beyond that length is not compared.
    if (GetParam().result == 0) {
        slot.resize(length);
        EXPECT_EQ(slot, expected_slot_image(bitstream, rom, length));
    } else {
        // A refused call must not leave a half-built image in the caller's buffer.
        EXPECT_TRUE(
            std::all_of(slot.begin(), slot.end(), [](std::uint8_t b) { return b == 0xEE; }));
    }
}

// The sizes sit on both sides of each limit. The length is rounded up to whole sectors with three
// bytes added to the bitstream: 65533 + 3 = 65536 fits one sector, 65534 takes two. At 1048572 one
// ROM byte still fits 0x100000 and two do not. 1048573 is refused even without a ROM, so the
// bitstream has a limit of its own. A capacity of 0xFFFF is one byte short of the single sector
// that 100 bytes need.
INSTANTIATE_TEST_SUITE_P(Sizes, MakeSlot,
                         testing::Values(SlotImage{38, 0, 0x100000, TOVARIN_E_ARGUMENT, 0},
                                         SlotImage{39, 0, 0x100000, 0, 0x10000},
                                         SlotImage{65533, 0, 0x100000, 0, 0x10000},
                                         SlotImage{65534, 0, 0x100000, 0, 0x20000},
                                         SlotImage{368008, 16384, 0x100000, 0, 0x60000},
                                         SlotImage{1048572, 0, 0x100000, 0, 0x100000},
                                         SlotImage{1048572, 1, 0x100000, 0, 0x100000},
                                         SlotImage{1048572, 2, 0x100000, TOVARIN_E_ARGUMENT, 0},
                                         SlotImage{1048573, 0, 0x100000, TOVARIN_E_ARGUMENT, 0},
                                         SlotImage{100, 0, 0xFFFF, TOVARIN_E_ARGUMENT, 0}));

}  // namespace

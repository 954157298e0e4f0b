// Tests of opening, claiming and closing the board.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake_libusb.h"
#include "link/transfer.h"
#include "link/usb_connection.h"
#include "protocol/packet.h"
#include "scripted_device.h"
#include "tool_run.h"
#include "virtual_clock.h"

using fake_usb::Call;
using fake_usb::CallRecord;

namespace {

using namespace tovarin::link;

// Every test here, whatever it opened or failed to open, ends with the same check that nothing is
// left over in the fake libusb. The helpers run the real functions on the handle of one
// FreshProcess.
class UsbConnectionTest : public testing::Test {
  protected:
    void TearDown() override {
        // Closing comes before the counts because a failed search keeps the context and a failed
        // claim keeps the handle too; both are released by the close. The capture keeps its
        // messages out of the test's own output.
        capture([this] { close(); });
        EXPECT_EQ(fake_usb::open_handles(), 0);
        EXPECT_EQ(fake_usb::open_contexts(), 0);
        EXPECT_EQ(fake_usb::open_device_lists(), 0);
        // Counts uses of a device that was no longer valid, so a pointer kept past its owner's
        // life fails the test even when the result looked right.
        EXPECT_EQ(fake_usb::stale_device_uses(), 0);
    }

    tovarin_board& board() { return process_.handle(); }
    Connection& usb() { return board().connection; }

    // Opens the board at the given verbosity, where 0 is the normal level, and returns the result
    // of the call. `output` is replaced, not extended, so after a second init it holds the second
    // one's text alone. The default selector names no particular board.
    int init(int verbosity, Captured& output, const BoardSelector& selector = {}) {
        board().call.set_level(TOVARIN_LEVEL_NORMAL + verbosity);
        int result = 0;
        output = capture([&] { result = tovarin_usb_init(usb(), board().call, selector); });
        return result;
    }
    int close() { return tovarin_usb_close(usb(), board().call); }
    // The device the handle borrows, as tovarin_place_of() reads it.
    bool knows_its_device() {
        tovarin_place place{};
        // False when the connection has no device, which is how the tests see that closing has
        // dropped the pointer.
        return place_of(usb(), place);
    }

    // The boards a listing finds, as the lines --list prints for them, and each one's serial
    // number when `serials` asks for it.
    std::string list(const BoardSelector& selector, int& result, bool serials = false) {
        // The result goes out through a parameter so that the text can be returned. When the
        // listing finds nothing the vector stays empty, and so does the text.
        std::vector<ListedBoard> boards;
        result = list_boards(board().call, selector, serials, boards);
        std::string lines;
        for (const ListedBoard& listed : boards) {
            const tovarin_place& place = listed.place;
            lines += "Tovarin on bus " + three_digits(place.bus) + " device " +
                     three_digits(place.device) + ", port " + place.port;
            lines += serials ? std::string(" serial '") + listed.serial.data() + "'\n" : "\n";
        }
        return lines;
    }

    static std::string three_digits(unsigned value) {
        std::string text = std::to_string(value);
        // Pads with zeros to three digits: 9 has one digit, so 3 - 1 = 2 zeros give "009". The min
        // keeps the unsigned subtraction from wrapping if the text is ever longer than three.
        return std::string(3 - std::min<std::size_t>(3, text.size()), '0') + text;
    }

    FreshProcess process_;
};

struct OpenFailure {
    const char* name;
    // Changes the fake's script before the open, so that exactly one step goes wrong and the rest
    // behave as usual.
    std::function<void(fake_usb::Script&)> arrange;
    const char* err;
    // Whether the libusb context is still there after the failure. It is kept for a later init
    // once the library has started, so just the failed library start expects false.
    bool context_kept;
    // Whether the handle is still open after the failure. That is so when the claim fails;
    // failures during the search leave none.
    bool handle_kept;
};

void PrintTo(const OpenFailure& c, std::ostream* os) {
    *os << c.name;
}

class UsbConnectionOpenFailure : public UsbConnectionTest,
                                 public testing::WithParamInterface<OpenFailure> {};

TEST_P(UsbConnectionOpenFailure, ReportsOnStderrOnlyAndLeavesTheStateTableState) {
    GetParam().arrange(fake_usb::script());
    Captured output;
    EXPECT_EQ(init(0, output), -1);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, GetParam().err);
    // Looked at before TearDown closes the connection, since afterwards the counts are 0 in every
    // case.
    EXPECT_EQ(fake_usb::open_contexts(), GetParam().context_kept ? 1 : 0);
    EXPECT_EQ(usb().is_open(), GetParam().handle_kept);
}

// Where two lines are expected, the first comes from the step that failed and the second from the
// stage around it. A busy claim gets an extra line about the other program, while any other claim
// error here gets the general line alone.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, UsbConnectionOpenFailure,
    testing::Values(
        OpenFailure{"LibraryInit", [](auto& s) { s.init_result = LIBUSB_ERROR_OTHER; },
                    "Can't initialize libusb\nUSB Init failed\n", false, false},
        OpenFailure{"NoDevice", [](auto& s) { s.devices.clear(); }, "No Tovarin found on Bus\n",
                    true, false},
        OpenFailure{"NoDeviceOfHandle", [](auto& s) { s.get_device_null = true; },
                    "Can't get Tovarin device\nNo Tovarin found on Bus\n", true, false},
        OpenFailure{"Descriptor", [](auto& s) { s.descriptor_result = LIBUSB_ERROR_IO; },
                    "failed to get device descriptor\nNo Tovarin found on Bus\n", true, false},
        OpenFailure{
            "ClaimHeldByAnotherProgram", [](auto& s) { s.claim_result = LIBUSB_ERROR_BUSY; },
            "Tovarin is in use by another program\ncould not claim interface.\n", true, true},
        OpenFailure{"ClaimFails", [](auto& s) { s.claim_result = LIBUSB_ERROR_IO; },
                    "could not claim interface.\n", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A libusb_open result and the whole of stderr it must lead to. The board is found on the bus, but
// since it cannot be opened the search still ends with "No Tovarin found on Bus".
struct UnopenableBoard {
    int code;
    const char* err;
};

class UsbConnectionUnopenable : public UsbConnectionTest,
                                public testing::WithParamInterface<UnopenableBoard> {};

// Only a refused permission is mended by the udev rule; other causes get the line without
// the hint.
TEST_P(UsbConnectionUnopenable, BoardIsNamedBeforeTheSearchFails) {
    fake_usb::BusDevice& board = fake_usb::script().devices[0];
    board.open_result = GetParam().code;
    // Numbers with fewer than three digits, so that the padding to "bus 003 device 017" is tested
    // too.
    board.bus = 3;
    board.address = 17;
    Captured output;
    EXPECT_EQ(init(0, output), -1);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, GetParam().err);
    EXPECT_FALSE(usb().is_open());
    // The device list must be freed on this path as well, although the search gives up in the
    // middle of it.
    EXPECT_EQ(fake_usb::open_device_lists(), 0);
}

// Test names may hold letters, digits and underscores but no minus sign, so the code is negated:
// LIBUSB_ERROR_ACCESS, -3, gives the name "3".
INSTANTIATE_TEST_SUITE_P(
    OpenCodes, UsbConnectionUnopenable,
    testing::Values(
        UnopenableBoard{LIBUSB_ERROR_ACCESS,
                        "Tovarin on bus 003 device 017 cannot be opened: LIBUSB_ERROR_ACCESS - "
                        "Access denied (insufficient permissions); install the udev rule "
                        "60-tovarin.rules\nNo Tovarin found on Bus\n"},
        UnopenableBoard{
            LIBUSB_ERROR_NO_DEVICE,
            "Tovarin on bus 003 device 017 cannot be opened: LIBUSB_ERROR_NO_DEVICE - "
            "No such device (it may have been disconnected)\nNo Tovarin found on Bus\n"},
        UnopenableBoard{LIBUSB_ERROR_IO,
                        "Tovarin on bus 003 device 017 cannot be opened: LIBUSB_ERROR_IO - "
                        "Input/output error\nNo Tovarin found on Bus\n"}),
    [](const auto& info) { return std::to_string(-info.param.code); });

TEST_F(UsbConnectionTest, LibraryInitFailureSearchesNothing) {
    fake_usb::script().init_result = LIBUSB_ERROR_OTHER;
    Captured output;
    init(1, output);
    // A full comparison of the call log: after a failed start not one more libusb call is made.
    // The empty stdout shows that even at verbosity 1 the search is not announced.
    EXPECT_EQ(fake_usb::calls(), (std::vector<CallRecord>{{Call::init}}));
    EXPECT_EQ(output.out, "");
}

TEST_F(UsbConnectionTest, NoDeviceAtVerbosityOneAnnouncesTheSearch) {
    fake_usb::script().devices.clear();
    Captured output;
    EXPECT_EQ(init(1, output), -1);
    EXPECT_EQ(output.out, "searching for Tovarin on USB bus\n");
    EXPECT_EQ(output.err, "No Tovarin found on Bus\n");
}

TEST_F(UsbConnectionTest, OpensAtDebugLevelInOrderAndRaisesTheLibraryLogLevel) {
    Captured output;
    ASSERT_EQ(init(2, output), 0);
    EXPECT_EQ(output.out,
              "tovarin_usb_init\nsearching for Tovarin on USB bus\nFound Tovarin on USB bus\n"
              "Got Tovarin device\n");
    EXPECT_EQ(output.err, "");
    // The order matters. The log settings come before the search, so they cover it. The list is
    // freed after the open, because libusb_open takes the reference that keeps the device alive.
    // The kernel driver is queried before the claim, which an attached driver would make fail.
    EXPECT_EQ(fake_usb::calls(), (std::vector<CallRecord>{{Call::init},
                                                          {Call::set_log_cb, LIBUSB_LOG_CB_GLOBAL},
                                                          {Call::set_option, 3},
                                                          {Call::get_device_list},
                                                          {Call::get_device_descriptor},
                                                          {Call::open},
                                                          {Call::free_device_list},
                                                          {Call::get_device},
                                                          {Call::get_device_descriptor},
                                                          {Call::kernel_driver_active, 0},
                                                          {Call::claim_interface, 0}}));
    EXPECT_TRUE(knows_its_device());
}

TEST_F(UsbConnectionTest, QuietOpenLeavesTheLibraryLogLevelAlone) {
    Captured output;
    ASSERT_EQ(init(0, output), 0);
    EXPECT_EQ(output.out, "");
    // Adds up all three ways of touching libusb's logging, so switching from one to another cannot
    // slip past the test.
    EXPECT_EQ(fake_usb::count(Call::set_option) + fake_usb::count(Call::set_debug) +
                  fake_usb::count(Call::set_log_cb),
              0U);
}

TEST_F(UsbConnectionTest, SecondInitAfterAFailedSearchReusesTheContext) {
    fake_usb::script().devices.clear();
    Captured output;
    ASSERT_EQ(init(2, output), -1);
    // Adds one default entry to the bus, which the fake presents as a board that can be opened, as
    // if it had been plugged in between the two attempts.
    fake_usb::script().devices.emplace_back();
    ASSERT_EQ(init(2, output), 0);
    EXPECT_EQ(fake_usb::count(Call::init), 1U);
    // The log level was set along with the context in the first init, so a second init on the same
    // context must not set it again.
    EXPECT_EQ(fake_usb::count(Call::set_option), 1U);
    EXPECT_EQ(output.out,
              "tovarin_usb_init\nlibusb already initialized.\nsearching for Tovarin on USB bus\n"
              "Found Tovarin on USB bus\nGot Tovarin device\n");
}

TEST_F(UsbConnectionTest, SecondInitAfterAFailedClaimClosesTheHeldHandle) {
    fake_usb::script().claim_result = LIBUSB_ERROR_BUSY;
    Captured output;
    ASSERT_EQ(init(0, output), -1);
    // Confirms the starting point: the failed claim has left its handle open. Without that, the
    // single close counted at the end would prove nothing.
    ASSERT_EQ(fake_usb::open_handles(), 1);
    fake_usb::script().claim_result = 0;
    ASSERT_EQ(init(0, output), 0);
    // One handle open and one close made mean that the old handle was closed and a new one opened,
    // with neither leaked.
    EXPECT_EQ(fake_usb::open_handles(), 1);
    EXPECT_EQ(fake_usb::count(Call::close), 1U);
}

TEST_F(UsbConnectionTest, HandleOfAFailedSearchIsClosed) {
    fake_usb::script().descriptor_result = LIBUSB_ERROR_IO;
    Captured output;
    init(0, output);
    // Checked here and not left to TearDown, which closes the connection first and would hide a
    // handle that the search had forgotten.
    EXPECT_EQ(fake_usb::open_handles(), 0);
}

TEST_F(UsbConnectionTest, KernelDriverIsDetachedBeforeTheClaimWhateverTheDetachSays) {
    // Both detach results must lead to the same claim. The braces turn the libusb constant into an
    // int, so that the list has one element type.
    for (const int detach_result : {0, int{LIBUSB_ERROR_NOT_FOUND}}) {
        SCOPED_TRACE(detach_result);
        process_.restart();
        fake_usb::script().kernel_driver_active = 1;
        fake_usb::script().detach_result = detach_result;
        Captured output;
        EXPECT_EQ(init(0, output), 0);
        const auto& calls = fake_usb::calls();
        // Guards the index `size() - 2` below, which would wrap around on a log with fewer than
        // two calls.
        ASSERT_GE(calls.size(), 2U);
        // The last two calls are the detach and then the claim, with nothing between them, and a
        // failed detach does not hold the claim back.
        EXPECT_EQ(calls[calls.size() - 2], (CallRecord{Call::detach_kernel_driver, 0}));
        EXPECT_EQ(calls.back(), (CallRecord{Call::claim_interface, 0}));
        // Each pass closes its own connection; TearDown would see to the last one alone.
        capture([this] { close(); });
    }
}

// Windows' libusb answers the driver query with "not supported": nothing to detach there.
TEST_F(UsbConnectionTest, NoDetachWhenTheDriverQueryFails) {
    // The answer is a negative error, not 0 or 1. Code that took any non-zero value for an active
    // driver would try to detach here.
    fake_usb::script().kernel_driver_active = LIBUSB_ERROR_NOT_SUPPORTED;
    Captured output;
    EXPECT_EQ(init(0, output), 0);
    EXPECT_EQ(fake_usb::count(Call::detach_kernel_driver), 0U);
}

TEST_F(UsbConnectionTest, CloseWithNothingOpenCallsNothing) {
    // Closes twice in a row: a close with nothing open succeeds, makes no libusb call and prints
    // nothing, so callers need not track whether there is something to close.
    Captured output = capture([this] {
        EXPECT_EQ(close(), 0);
        EXPECT_EQ(close(), 0);
    });
    EXPECT_TRUE(fake_usb::calls().empty());
    EXPECT_EQ(output.out + output.err, "");
}

// The device is borrowed from the handle: once that is closed, nothing may point at it.
TEST_F(UsbConnectionTest, CloseReleasesClosesAndExitsAndForgetsTheDevice) {
    Captured output;
    ASSERT_EQ(init(2, output), 0);
    // Clears the record of the opening, so the comparison below sees the closing's calls alone.
    fake_usb::reset();
    output = capture([this] { EXPECT_EQ(close(), 0); });
    EXPECT_EQ(output.out, "tovarin_usb_close\n");
    // Undoes the opening in reverse: the interface is released through the handle, so that comes
    // before closing it, and the handle belongs to the context, so the context goes last.
    EXPECT_EQ(fake_usb::calls(),
              (std::vector<CallRecord>{{Call::release_interface, 0}, {Call::close}, {Call::exit}}));
    EXPECT_EQ(fake_usb::open_contexts(), 0);
    EXPECT_FALSE(usb().is_open());
    EXPECT_FALSE(knows_its_device());
    // The level belongs to the call record and not to the connection, so closing leaves it as it
    // was set.
    EXPECT_TRUE(board().call.says(TOVARIN_LEVEL_DEBUG));
}

TEST_F(UsbConnectionTest, ReleaseFailureIsReportedAndClosingGoesOn) {
    Captured output;
    ASSERT_EQ(init(0, output), 0);
    // Plays a board that was pulled out before the close. The release fails and is reported, yet
    // close returns 0, and the handle and context are still given back.
    fake_usb::script().release_result = LIBUSB_ERROR_NO_DEVICE;
    output = capture([this] { EXPECT_EQ(close(), 0); });
    EXPECT_TRUE(output.err.starts_with("tovarin_usb_close: ctx:"));
    EXPECT_TRUE(output.err.ends_with(
        " (-4) LIBUSB_ERROR_NO_DEVICE - No such device (it may have been disconnected)\n"));
    EXPECT_EQ(fake_usb::count(Call::close), 1U);
    EXPECT_EQ(fake_usb::count(Call::exit), 1U);
    EXPECT_FALSE(usb().is_open());
    EXPECT_EQ(fake_usb::open_contexts(), 0);
}

// A host with two buses, hubs, other devices and four boards, listed in an order that is
// neither by bus nor by port.
std::vector<fake_usb::BusDevice> busy_host() {
    constexpr std::uint16_t OtherVendor = 0x05e3;
    // The positions in this list matter, because open attempts are recorded as indices into it.
    // Entries without vendor and product take the board's ids: 2, 4, 5 and 7. Entry 6 has the
    // right vendor with a neighbouring product id, so a match on the vendor alone would wrongly
    // pick it up.
    return {
        {.bus = 1, .address = 1, .ports = {}, .vendor = 0x1d6b, .product = 0x0002},
        {.bus = 1, .address = 5, .ports = {4}, .vendor = OtherVendor, .product = 0x0608},
        {.bus = 1, .address = 7, .ports = {4, 2}},  // board 2
        {.bus = 1, .address = 6, .ports = {4, 1}, .vendor = OtherVendor, .product = 0x0749},
        {.bus = 2, .address = 3, .ports = {2}},  // board 4
        {.bus = 1, .address = 9, .ports = {2}},  // board 5
        {.bus = 1, .address = 10, .ports = {3}, .product = UsbProductId + 1},
        {.bus = 1, .address = 8, .ports = {4, 3, 1}},  // board 7
    };
}

// Listed by bus, port path and device number, not in libusb's order of plugging in.
TEST_F(UsbConnectionTest, SeveralBoardsAreListedAndNoneIsOpened) {
    fake_usb::script().devices = busy_host();
    Captured output;
    EXPECT_EQ(init(1, output), -1);
    // Without a selector the open refuses to guess between boards: it fails with a code of its own
    // and lists the candidates.
    EXPECT_EQ(board().call.code(), TOVARIN_E_SEVERAL_BOARDS);
    EXPECT_EQ(output.out, "searching for Tovarin on USB bus\n");
    // The port path counts before the device number: device 009 on port 1-2 comes ahead of device
    // 007 on port 1-4.2. Bus 2 follows all of bus 1.
    EXPECT_EQ(output.err,
              "Tovarin on bus 001 device 009, port 1-2\n"
              "Tovarin on bus 001 device 007, port 1-4.2\n"
              "Tovarin on bus 001 device 008, port 1-4.3.1\n"
              "Tovarin on bus 002 device 003, port 2-2\n"
              "several Tovarin boards are attached\n");
    EXPECT_TRUE(fake_usb::open_attempts().empty());
    EXPECT_FALSE(usb().is_open());
}

TEST_F(UsbConnectionTest, OtherDevicesBesideOneBoardAreNoReasonToRefuse) {
    auto devices = busy_host();
    // The end of the range is not included, so this removes entries 4 and 5, and pop_back then
    // removes entry 7. Of the four boards the one at index 2 is left, and its index has not moved.
    devices.erase(devices.begin() + 4, devices.begin() + 6);
    devices.pop_back();
    fake_usb::script().devices = devices;
    Captured output;
    EXPECT_EQ(init(0, output), 0);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(fake_usb::open_attempts(), std::vector<std::size_t>{2});
}

struct Choice {
    const char* selector;
    int board;  // index in busy_host(); -1: none
};

void PrintTo(const Choice& c, std::ostream* os) {
    *os << c.selector;
}

class UsbConnectionChoice : public UsbConnectionTest, public testing::WithParamInterface<Choice> {};

TEST_P(UsbConnectionChoice, OpensOnlyTheSelectedBoard) {
    fake_usb::script().devices = busy_host();
    BoardSelector selector;
    ASSERT_EQ(parse_board_selector(GetParam().selector, selector), 0);
    Captured output;
    const int result = init(0, output, selector);
    // Boards are attached, only none where the selector points: none is missing from the bus.
    if (GetParam().board < 0) {
        EXPECT_EQ(result, -1);
        // The message repeats the selector as it was typed, not a form rebuilt from the parsed
        // numbers.
        EXPECT_EQ(output.err, std::string("no Tovarin at ") + GetParam().selector + "\n");
        EXPECT_EQ(board().call.code(), TOVARIN_E_NO_BOARD);
        EXPECT_TRUE(fake_usb::open_attempts().empty());
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output.err, "");
    // Compares the whole list of attempts, so opening another board for a moment on the way to the
    // right one would fail too.
    EXPECT_EQ(fake_usb::open_attempts(),
              std::vector<std::size_t>{static_cast<std::size_t>(GetParam().board)});
}

// A path has to match in full: "1-4.3" is the start of board 7's path 1-4.3.1, and "1-4.2.1" goes
// one port beyond board 2, and neither finds a board. Both notations are covered for boards on
// either bus.
INSTANTIATE_TEST_SUITE_P(
    Selectors, UsbConnectionChoice,
    testing::Values(Choice{"1:7", 2}, Choice{"001:007", 2}, Choice{"2:3", 4}, Choice{"1:9", 5},
                    Choice{"1:8", 7}, Choice{"1-4.2", 2}, Choice{"1-2", 5}, Choice{"2-2", 4},
                    Choice{"1-4.3.1", 7},
                    // the same numbers on the other bus; another device; a hub on the path
                    Choice{"1:3", -1}, Choice{"2:7", -1}, Choice{"1:10", -1}, Choice{"1:5", -1},
                    Choice{"1-4", -1}, Choice{"1-4.3", -1}, Choice{"1-4.2.1", -1},
                    Choice{"1-4.1", -1}, Choice{"1-3", -1}, Choice{"3-2", -1}),
    [](const auto& info) {
        std::string name;
        for (const char c : std::string(info.param.selector)) {
            // Replaces characters a test name may not hold, and keeps the two notations apart:
            // "1:3" becomes "1dev3" and "1-3" becomes "1port3", where one common substitute would
            // give the same name twice.
            name += c == ':' ? "dev" : c == '-' ? "port" : c == '.' ? "_" : std::string(1, c);
        }
        return name;
    });

TEST_F(UsbConnectionTest, PacketsGoToTheSelectedBoardOnly) {
    ScriptedDevice first;
    ScriptedDevice second;
    // Each entry is backed by its own scripted device, so whichever board receives the packet
    // records it. No bus is given; the selector "1-2" finds the second entry on the default one.
    fake_usb::script().devices = {{.address = 2, .ports = {1}, .device = &first},
                                  {.address = 3, .ports = {2}, .device = &second}};
    BoardSelector selector;
    ASSERT_EQ(parse_board_selector("1-2", selector), 0);
    Captured output;
    ASSERT_EQ(init(0, output, selector), 0);
    output = capture(
        [&] { EXPECT_EQ(tovarin_writedata(usb(), board().call, Packet{.opcode = 0x10}), 0); });
    EXPECT_EQ(output.err, "");
    // The first board comes earlier in the list, so code that ignored the selector and took the
    // first match would leave a packet here.
    EXPECT_TRUE(first.seen().empty());
    ASSERT_EQ(second.seen().size(), 1U);
    EXPECT_EQ(second.seen()[0].data[0], 0x10);
}

TEST_F(UsbConnectionTest, SelectedBoardThatCannotBeOpenedGetsTheHint) {
    fake_usb::script().devices = busy_host();
    // Entry 4 is the board on bus 2, device 3, which is the one that "2-2" selects below.
    fake_usb::script().devices[4].open_result = LIBUSB_ERROR_ACCESS;
    BoardSelector selector;
    ASSERT_EQ(parse_board_selector("2-2", selector), 0);
    Captured output;
    EXPECT_EQ(init(0, output, selector), -1);
    // The refused permission stays the recorded cause, even though the last line printed says that
    // no board was found.
    EXPECT_EQ(board().call.code(), TOVARIN_E_NO_PERMISSION);
    EXPECT_EQ(output.err,
              "Tovarin on bus 002 device 003 cannot be opened: LIBUSB_ERROR_ACCESS - Access denied "
              "(insufficient permissions); install the udev rule 60-tovarin.rules\n"
              "No Tovarin found on Bus\n");
}

TEST_F(UsbConnectionTest, SelectedOpenKeepsTheMessagesInOrder) {
    fake_usb::script().devices = busy_host();
    BoardSelector selector;
    ASSERT_EQ(parse_board_selector("1:9", selector), 0);
    Captured output;
    EXPECT_EQ(init(2, output, selector), 0);
    // The same four lines as an open without a selector; choosing a board adds none and changes
    // none.
    EXPECT_EQ(output.out,
              "tovarin_usb_init\nsearching for Tovarin on USB bus\nFound Tovarin on USB bus\n"
              "Got Tovarin device\n");
}

TEST_F(UsbConnectionTest, ListShowsEveryBoardAndOpensNone) {
    fake_usb::script().devices = busy_host();
    fake_usb::script().devices[5].open_result = LIBUSB_ERROR_ACCESS;  // listing needs no rights
    // Neither 0 nor -1, so the check below cannot pass unless the listing has really set the
    // result.
    int result = -2;
    std::string listed;
    Captured output = capture([&] { listed = list({}, result); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listed,
              "Tovarin on bus 001 device 009, port 1-2\n"
              "Tovarin on bus 001 device 007, port 1-4.2\n"
              "Tovarin on bus 001 device 008, port 1-4.3.1\n"
              "Tovarin on bus 002 device 003, port 2-2\n");
    // The listing returns its boards as data and prints nothing itself; the lines compared above
    // were put together by the fixture.
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(fake_usb::count(Call::open), 0U);
    EXPECT_EQ(fake_usb::open_contexts(), 0);
}

// Listing goes through a context of its own: an open board's connection stays as it was.
TEST_F(UsbConnectionTest, ListBesideAnOpenBoardLeavesItsConnection) {
    Captured output;
    ASSERT_EQ(init(0, output), 0);
    int result = -2;
    const std::string listed = list({}, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listed, "Tovarin on bus 001 device 002, port 1-1\n");
    EXPECT_TRUE(usb().is_open());
    EXPECT_EQ(fake_usb::open_handles(), 1);
    // One context is open, the connection's own, so the one the listing used has already been
    // given back.
    EXPECT_EQ(fake_usb::open_contexts(), 1);
    EXPECT_EQ(fake_usb::count(Call::close), 0U);
}

TEST_F(UsbConnectionTest, ListOfBoardsWithoutAKnownPortSaysSo) {
    // With no port to sort by, the device number decides. The entries are given as 9 and then 4,
    // so a listing that kept the bus order would fail.
    fake_usb::script().devices = {{.address = 9, .ports = {}}, {.address = 4, .ports = {}}};
    int result = -2;
    EXPECT_EQ(list({}, result),
              "Tovarin on bus 001 device 004, port unknown\n"
              "Tovarin on bus 001 device 009, port unknown\n");
}

TEST_F(UsbConnectionTest, ListWithNoBoardFails) {
    fake_usb::script().devices = busy_host();
    // Takes out the boards but leaves the hubs and the device with the neighbouring product id, so
    // the bus is not empty and still has no board on it.
    std::erase_if(fake_usb::script().devices, [](const auto& d) {
        return d.vendor == UsbVendorId && d.product == UsbProductId;
    });
    int result = -2;
    std::string listed;
    Captured output = capture([&] { listed = list({}, result); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(board().call.code(), TOVARIN_E_NO_BOARD);
    EXPECT_EQ(listed + output.out, "");
    EXPECT_EQ(output.err, "No Tovarin found on Bus\n");
    EXPECT_EQ(fake_usb::open_contexts(), 0);
}

// Boards with serial numbers and without, one whose string holds characters that are not
// printable ASCII, one that cannot be opened to read its string and one whose string read
// fails, by port: 1-1 .. 1-7.
std::vector<fake_usb::BusDevice> serial_bus() {
    // The entry at index n sits on port 1-(n + 1). Entries 0 and 6 share a serial number, entry 1
    // has none, and entry 5 has the longest one, 126 characters.
    return {
        {.address = 2, .ports = {1}, .serial = u"TVR0001"},
        {.address = 3, .ports = {2}},
        {.address = 4, .ports = {3}, .serial = u"Z\u00fcr\U0001F600\x1b\x7fx"},
        {.address = 5, .ports = {4}, .open_result = LIBUSB_ERROR_ACCESS, .serial = u"TVR0004"},
        {.address = 6, .ports = {5}, .serial = u"TVR0005", .serial_result = LIBUSB_ERROR_PIPE},
        {.address = 7, .ports = {6}, .serial = std::u16string(126, u'S')},
        {.address = 8, .ports = {7}, .serial = u"TVR0001"},
    };
}

// Every board that has a string is opened for a moment and closed again; what cannot be read
// is none. Not ASCII, or not printable, reads as '?' (the emoji is two UTF-16 units).
TEST_F(UsbConnectionTest, ListWithSerialsReadsEachBoardsString) {
    fake_usb::script().devices = serial_bus();
    int result = -2;
    std::string listed;
    const Captured output = capture([&] { listed = list({}, result, true); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listed,
              "Tovarin on bus 001 device 002, port 1-1 serial 'TVR0001'\n"
              "Tovarin on bus 001 device 003, port 1-2 serial ''\n"
              "Tovarin on bus 001 device 004, port 1-3 serial 'Z?r????x'\n"
              "Tovarin on bus 001 device 005, port 1-4 serial ''\n"
              "Tovarin on bus 001 device 006, port 1-5 serial ''\n"
              "Tovarin on bus 001 device 007, port 1-6 serial '" +
                  std::string(126, 'S') +
                  "'\n"
                  "Tovarin on bus 001 device 008, port 1-7 serial 'TVR0001'\n");
    EXPECT_EQ(output.out + output.err, "");
    // The board without a string is not opened; every other one is, once, and let go.
    EXPECT_EQ(fake_usb::open_attempts(), (std::vector<std::size_t>{0, 2, 3, 4, 5, 6}));
    EXPECT_EQ(fake_usb::open_handles(), 0);
    EXPECT_EQ(fake_usb::open_contexts(), 0);
}

struct SerialChoice {
    const char* name;
    // The word as given to --device, so it may carry the "serial=" prefix that the messages leave
    // out.
    std::string device;
    int result;
    int code;
    std::string err;
    std::vector<std::size_t> opened;  // every libusb_open, in order
};

void PrintTo(const SerialChoice& c, std::ostream* os) {
    *os << c.name;
}

class UsbConnectionSerialChoice : public UsbConnectionTest,
                                  public testing::WithParamInterface<SerialChoice> {};

TEST_P(UsbConnectionSerialChoice, OpensTheBoardWithTheSerialOrSaysWhy) {
    const SerialChoice& c = GetParam();
    fake_usb::script().devices = serial_bus();
    BoardSelector selector;
    // The selector must parse, or the open would run with a selector that says nothing about
    // serial numbers.
    ASSERT_EQ(parse_board_selector(c.device, selector), 0);
    Captured output;
    EXPECT_EQ(init(0, output, selector), c.result);
    EXPECT_EQ(board().call.code(), c.code);
    EXPECT_EQ(output.err, c.err);
    // The order of the opens is part of the expectation: first every board that names a string, in
    // bus order, and then the chosen one once more.
    EXPECT_EQ(fake_usb::open_attempts(), c.opened);
    // Only the board opened for good stays open.
    EXPECT_EQ(fake_usb::open_handles(), c.result == 0 ? 1 : 0);
}

// Expected just where no board matches. When a match is found, or two, the board that refused to
// open goes unmentioned, which is why the first three rows leave this line out.
const char* const Unreadable =
    "Tovarin on bus 001 device 005, port 1-4 cannot be opened to read its serial number: "
    "LIBUSB_ERROR_ACCESS - Access denied (insufficient permissions)\n";

INSTANTIATE_TEST_SUITE_P(
    Serials, UsbConnectionSerialChoice,
    testing::Values(
        // Each board with a string is read, then the one chosen is opened again.
        SerialChoice{"unique", "Z?r????x", 0, 0, "", {0, 2, 3, 4, 5, 6, 2}},
        SerialChoice{"longest", std::string(126, 'S'), 0, 0, "", {0, 2, 3, 4, 5, 6, 5}},
        SerialChoice{"two_boards_share_it",
                     "TVR0001",
                     -1,
                     TOVARIN_E_SEVERAL_BOARDS,
                     "Tovarin on bus 001 device 002, port 1-1\n"
                     "Tovarin on bus 001 device 008, port 1-7\n"
                     "several Tovarin boards have serial number TVR0001\n",
                     {0, 2, 3, 4, 5, 6}},
        // The board that could not be read may be the one meant: it is named first.
        SerialChoice{"none_has_it",
                     "TVR0004",
                     -1,
                     TOVARIN_E_NO_BOARD,
                     std::string(Unreadable) + "no Tovarin has serial number TVR0004\n",
                     {0, 2, 3, 4, 5, 6}},
        SerialChoice{"a_failed_string_read_is_none",
                     "serial=TVR0005",
                     -1,
                     TOVARIN_E_NO_BOARD,
                     std::string(Unreadable) + "no Tovarin has serial number TVR0005\n",
                     {0, 2, 3, 4, 5, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbConnectionTest, SerialThatNoBoardHasWhenNoneIsAttached) {
    fake_usb::script().devices.clear();
    BoardSelector selector;
    ASSERT_EQ(parse_board_selector("TVR0001", selector), 0);
    Captured output;
    EXPECT_EQ(init(0, output, selector), -1);
    // Two lines, because here the bus really is empty. With boards attached, as in the rows above,
    // the second line is not printed.
    EXPECT_EQ(output.err, "no Tovarin has serial number TVR0001\nNo Tovarin found on Bus\n");
}

// Opened by place, the board's string is read through the handle once, and only when the
// descriptor names one.
TEST_F(UsbConnectionTest, OpenedBoardKnowsItsSerial) {
    // One board for each case: a plain string, none at all, one with replaced characters, and one
    // whose string cannot be read. The last still opens, with an empty serial number.
    for (const auto& [port, serial] : std::vector<std::pair<const char*, std::string>>{
             {"1-1", "TVR0001"}, {"1-2", ""}, {"1-3", "Z?r????x"}, {"1-5", ""}}) {
        SCOPED_TRACE(port);
        process_.restart();
        fake_usb::script().devices = serial_bus();
        BoardSelector selector;
        ASSERT_EQ(parse_board_selector(port, selector), 0);
        Captured output;
        ASSERT_EQ(init(0, output, selector), 0);
        // An open board without a serial number gives an empty string, not null. Null stands for a
        // closed connection, as the check after the close shows.
        ASSERT_NE(serial_of(usb()), nullptr);
        EXPECT_EQ(serial_of(usb()), serial);
        // The third character of the port is its number, so "1-3" gives '3' - '1' = 2, the index
        // in serial_bus(). The serial has been asked for twice by now, yet one read is expected,
        // even for 1-5 where that read failed.
        EXPECT_EQ(fake_usb::count(Call::get_string_descriptor),
                  serial_bus()[port[2] - '1'].serial.empty() ? 0U : 1U);
        // The string is read through the handle that is already open; opening the board again for
        // it would count as a second attempt.
        EXPECT_EQ(fake_usb::open_attempts().size(), 1U);
        capture([this] { close(); });
        EXPECT_EQ(serial_of(usb()), nullptr);
    }
}

TEST_F(UsbConnectionTest, ListWhenTheLibraryCannotStart) {
    fake_usb::script().init_result = LIBUSB_ERROR_OTHER;
    // A raised level must not add anything to stderr here, nor lead the listing to go on after the
    // library has failed to start.
    board().call.set_level(TOVARIN_LEVEL_VERBOSE);
    int result = -2;
    Captured output = capture([&] { list({}, result); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.err, "Can't initialize libusb\nUSB Init failed\n");
    EXPECT_EQ(fake_usb::count(Call::get_device_list), 0U);
}

}  // namespace

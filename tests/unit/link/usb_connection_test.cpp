// Tests of opening, claiming and closing the board.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <string>

#include "fake_libusb.h"
#include "link/usb_connection.h"
#include "tool_run.h"
#include "virtual_clock.h"

using fake_usb::Call;
using fake_usb::CallRecord;

namespace {

class UsbConnectionTest : public testing::Test {
  protected:
    void TearDown() override {
        capture([] { tovarin_usb_close(); });
        EXPECT_EQ(fake_usb::open_handles(), 0);
        EXPECT_EQ(fake_usb::open_contexts(), 0);
    }

    int init(int verbosity, Captured& output) {
        int result = 0;
        output = capture([&] { result = tovarin_usb_init(verbosity); });
        return result;
    }

    FreshProcess process_;
};

struct OpenFailure {
    const char* name;
    std::function<void(fake_usb::Script&)> arrange;
    const char* err;
    bool context_kept;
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
    EXPECT_EQ(usb_connection.ctx != nullptr, GetParam().context_kept);
    EXPECT_EQ(usb_connection.hdl != nullptr, GetParam().handle_kept);
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, UsbConnectionOpenFailure,
    testing::Values(OpenFailure{"LibraryInit", [](auto& s) { s.init_result = LIBUSB_ERROR_OTHER; },
                                "Can't initialize libusb\nUSB Init failed\n", false, false},
                    OpenFailure{"NoDevice", [](auto& s) { s.device_present = false; },
                                "No Tovarin found on Bus\n", true, false},
                    OpenFailure{"NoDeviceOfHandle", [](auto& s) { s.get_device_null = true; },
                                "Can't get Tovarin device\nNo Tovarin found on Bus\n", true, false},
                    OpenFailure{
                        "Descriptor", [](auto& s) { s.descriptor_result = LIBUSB_ERROR_IO; },
                        "failed to get device descriptor\nNo Tovarin found on Bus\n", true, false},
                    OpenFailure{"Claim", [](auto& s) { s.claim_result = LIBUSB_ERROR_BUSY; },
                                "could not claim interface.\n", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbConnectionTest, BoardThatCannotBeOpenedIsNamedBeforeTheSearchFails) {
    fake_usb::script().open_error = LIBUSB_ERROR_ACCESS;
    fake_usb::script().bus_number = 3;
    fake_usb::script().device_address = 17;
    Captured output;
    EXPECT_EQ(init(0, output), -1);
    EXPECT_EQ(output.err,
              "Tovarin on bus 003 device 017 cannot be opened: LIBUSB_ERROR_ACCESS - Access denied "
              "(insufficient permissions); install the udev rule 60-tovarin.rules (see "
              "tovarctl(1))\nNo Tovarin found on Bus\n");
    EXPECT_EQ(fake_usb::count(Call::free_device_list), 1U);
    EXPECT_EQ(fake_usb::open_handles(), 0);
}

TEST_F(UsbConnectionTest, LibraryInitFailureSearchesNothing) {
    fake_usb::script().init_result = LIBUSB_ERROR_OTHER;
    Captured output;
    init(1, output);
    EXPECT_EQ(fake_usb::calls(), (std::vector<CallRecord>{{Call::init}}));
    EXPECT_EQ(output.out, "");
}

TEST_F(UsbConnectionTest, NoDeviceAtVerbosityOneAnnouncesTheSearch) {
    fake_usb::script().device_present = false;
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
    EXPECT_EQ(fake_usb::calls(),
              (std::vector<CallRecord>{{Call::init},
                                       {Call::set_option, 3},
                                       {Call::open_device_with_vid_pid, UsbVendorId},
                                       {Call::get_device},
                                       {Call::get_device_descriptor},
                                       {Call::kernel_driver_active, 0},
                                       {Call::claim_interface, 0}}));
    EXPECT_EQ(usb_connection.verbosity, 2);
    EXPECT_NE(usb_connection.dev, nullptr);
}

TEST_F(UsbConnectionTest, QuietOpenLeavesTheLibraryLogLevelAlone) {
    Captured output;
    ASSERT_EQ(init(0, output), 0);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(fake_usb::count(Call::set_option) + fake_usb::count(Call::set_debug), 0U);
}

TEST_F(UsbConnectionTest, SecondInitAfterAFailedSearchReusesTheContext) {
    fake_usb::script().device_present = false;
    Captured output;
    ASSERT_EQ(init(2, output), -1);
    fake_usb::script().device_present = true;
    ASSERT_EQ(init(2, output), 0);
    EXPECT_EQ(fake_usb::count(Call::init), 1U);
    EXPECT_EQ(fake_usb::count(Call::set_option), 1U);
    EXPECT_EQ(output.out,
              "tovarin_usb_init\nlibusb already initialized.\nsearching for Tovarin on USB bus\n"
              "Found Tovarin on USB bus\nGot Tovarin device\n");
}

TEST_F(UsbConnectionTest, SecondInitAfterAFailedClaimClosesTheHeldHandle) {
    fake_usb::script().claim_result = LIBUSB_ERROR_BUSY;
    Captured output;
    ASSERT_EQ(init(0, output), -1);
    ASSERT_EQ(fake_usb::open_handles(), 1);
    fake_usb::script().claim_result = 0;
    ASSERT_EQ(init(0, output), 0);
    EXPECT_EQ(fake_usb::open_handles(), 1);
    EXPECT_EQ(fake_usb::count(Call::close), 1U);
}

TEST_F(UsbConnectionTest, HandleOfAFailedSearchIsClosed) {
    fake_usb::script().descriptor_result = LIBUSB_ERROR_IO;
    Captured output;
    init(0, output);
    EXPECT_EQ(fake_usb::open_handles(), 0);
}

TEST_F(UsbConnectionTest, KernelDriverIsDetachedBeforeTheClaimWhateverTheDetachSays) {
    for (const int detach_result : {0, int{LIBUSB_ERROR_NOT_FOUND}}) {
        SCOPED_TRACE(detach_result);
        process_.restart();
        fake_usb::script().kernel_driver_active = 1;
        fake_usb::script().detach_result = detach_result;
        Captured output;
        EXPECT_EQ(init(0, output), 0);
        const auto& calls = fake_usb::calls();
        ASSERT_GE(calls.size(), 2U);
        EXPECT_EQ(calls[calls.size() - 2], (CallRecord{Call::detach_kernel_driver, 0}));
        EXPECT_EQ(calls.back(), (CallRecord{Call::claim_interface, 0}));
        capture([] { tovarin_usb_close(); });
    }
}

// Windows' libusb answers the driver query with "not supported": nothing to detach there.
TEST_F(UsbConnectionTest, NoDetachWhenTheDriverQueryFails) {
    fake_usb::script().kernel_driver_active = LIBUSB_ERROR_NOT_SUPPORTED;
    Captured output;
    EXPECT_EQ(init(0, output), 0);
    EXPECT_EQ(fake_usb::count(Call::detach_kernel_driver), 0U);
}

TEST_F(UsbConnectionTest, CloseWithNothingOpenCallsNothing) {
    Captured output = capture([] {
        EXPECT_EQ(tovarin_usb_close(), 0);
        EXPECT_EQ(tovarin_usb_close(), 0);
    });
    EXPECT_TRUE(fake_usb::calls().empty());
    EXPECT_EQ(output.out + output.err, "");
}

TEST_F(UsbConnectionTest, CloseReleasesClosesAndExitsAndKeepsDevAndVerbosity) {
    Captured output;
    ASSERT_EQ(init(2, output), 0);
    libusb_device* dev = usb_connection.dev;
    fake_usb::reset();
    output = capture([] { EXPECT_EQ(tovarin_usb_close(), 0); });
    EXPECT_EQ(output.out, "tovarin_usb_close\n");
    EXPECT_EQ(fake_usb::calls(),
              (std::vector<CallRecord>{{Call::release_interface, 0}, {Call::close}, {Call::exit}}));
    EXPECT_EQ(usb_connection.ctx, nullptr);
    EXPECT_EQ(usb_connection.hdl, nullptr);
    EXPECT_EQ(usb_connection.dev, dev);
    EXPECT_EQ(usb_connection.verbosity, 2);
}

TEST_F(UsbConnectionTest, ReleaseFailureIsReportedAndClosingGoesOn) {
    Captured output;
    ASSERT_EQ(init(0, output), 0);
    fake_usb::script().release_result = LIBUSB_ERROR_NO_DEVICE;
    output = capture([] { EXPECT_EQ(tovarin_usb_close(), 0); });
    EXPECT_TRUE(output.err.starts_with("tovarin_usb_close: ctx:"));
    EXPECT_TRUE(output.err.ends_with(
        " (-4) LIBUSB_ERROR_NO_DEVICE - No such device (it may have been disconnected)\n"));
    EXPECT_EQ(fake_usb::count(Call::close), 1U);
    EXPECT_EQ(fake_usb::count(Call::exit), 1U);
    EXPECT_EQ(usb_connection.hdl, nullptr);
    EXPECT_EQ(usb_connection.ctx, nullptr);
}

}  // namespace

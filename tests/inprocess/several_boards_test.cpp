// Whole runs with two board models on the fake bus: only the chosen board is touched.
#include "tool_fixture.h"

namespace {

// Runs the tool with two board models attached and checks that packets reach only the board that
// --device picks. SetUp lets the base fixture start up first, then replaces the device list with
// its own two models: address 2 on port 1 and address 5 on port 2. That list holds raw pointers,
// so both models have to outlive the runs. The tests then judge a run by its printed text, the
// packet counts of the models and their flash.
class SeveralBoardsTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        first_ = std::make_unique<BoardOnFakeBus>();
        second_ = std::make_unique<BoardOnFakeBus>();
        fake_usb::attach(nullptr);  // every transfer goes to the board of its handle
        fake_usb::script().devices = {{.address = 2, .ports = {1}, .device = first_.get()},
                                      {.address = 5, .ports = {2}, .device = second_.get()}};
    }
    void TearDown() override {
        first_.reset();
        second_.reset();
        ToolTest::TearDown();
    }

    std::unique_ptr<BoardOnFakeBus> first_;
    std::unique_ptr<BoardOnFakeBus> second_;
};

TEST_F(SeveralBoardsTest, ProgramsTheChosenBoardAndLeavesTheOtherUntouched) {
    const std::vector<std::uint8_t> image = noise(100'000);
    const std::string file = write_file("slot.bin", image);
    // Both selectors mean the second board: 1-2 is bus 1, port 2, and 1:5 is bus 1, address 5.
    for (const char* selector : {"1-2", "1:5"}) {
        SCOPED_TRACE(selector);
        // Wiped before each pass; otherwise the second selector would find the image the first one
        // left and pass without writing anything.
        std::fill(second_->board().flash().begin(), second_->board().flash().end(), 0xFF);
        const ToolRun run = run_tool({"--device", selector, "--flashslot", "2", file});
        EXPECT_EQ(run.status, 0) << run.err;
        const auto slot =
            second_->board().flash().subspan(2 * tovarin_emu::SlotBytes, tovarin_emu::SlotBytes);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), slot.begin()));
        EXPECT_TRUE(std::all_of(slot.begin() + static_cast<std::ptrdiff_t>(image.size()),
                                slot.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
    EXPECT_EQ(first_->board().packets_received(), 0U);
    EXPECT_TRUE(std::all_of(first_->board().flash().begin(), first_->board().flash().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

constexpr const char* BothBoards =
    "Tovarin on bus 001 device 002, port 1-1\n"
    "Tovarin on bus 001 device 005, port 1-2\n";

// Without --device an action is refused, naming the boards to choose from; --list only lists.
TEST_F(SeveralBoardsTest, NoChoiceSendsNothingToEitherBoard) {
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out;
        std::string err;
    };
    const std::string file = write_file("x.bin", noise(100));
    // The same board list goes to stderr with status -1 when an action is refused, but to stdout
    // with status 0 when --list asked for it.
    for (const Case& c :
         {Case{{"--flashslot", "2", file},
               -1,
               "",
               std::string(BothBoards) +
                   "several Tovarin boards are attached; choose one with --device\n"},
          Case{{"--list"}, 0, BothBoards, ""}}) {
        SCOPED_TRACE(c.words.front());
        const ToolRun run = run_tool(c.words);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(first_->board().packets_received(), 0U);
    EXPECT_EQ(second_->board().packets_received(), 0U);
}

TEST_F(SeveralBoardsTest, ChosenBoardHeldByAnotherProgramIsNamedAsSuch) {
    // The board is found and chosen as usual; it is the claim of its interface that fails, so the
    // run ends before a packet is sent.
    fake_usb::script().claim_result = LIBUSB_ERROR_BUSY;
    const ToolRun run = run_tool({"--device", "1-1", "--info"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err,
              "Tovarin is in use by another program\ncould not claim interface.\n"
              "initialization failed.\n");
    EXPECT_EQ(first_->board().packets_received(), 0U);
}

}  // namespace

// Tests of the progress meter.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "link/progress.h"
#include "link/usb_connection.h"
#include "tool_run.h"

namespace {

using Report = std::pair<std::uint32_t, std::uint32_t>;
// This list sits at namespace scope because the meter takes a plain function as callback, which
// has nowhere to carry a pointer to a fixture. It outlives a test, so whoever checks it must clear
// it first.
std::vector<Report> reports;

void remember(std::uint32_t value, std::uint32_t position) {
    reports.emplace_back(value, position);
}

class ProgressTest : public testing::Test {
  protected:
    // GoogleTest calls this after process_ is constructed, so the callback is registered on the
    // state that member has set up.
    void SetUp() override {
        reports.clear();
        progress_set_callback(1000, remember);
    }

    FreshProcess process_;
};

struct Scaling {
    std::uint32_t position;
    std::uint32_t total;
    std::vector<Report> expected;  // after a reset
};

void PrintTo(const Scaling& c, std::ostream* os) {
    *os << c.position << " of " << c.total;
}

class ProgressScaling : public ProgressTest, public testing::WithParamInterface<Scaling> {};

TEST_P(ProgressScaling, ReportsThePerMilleValue) {
    // The reset puts the stored value at 0, and its own report is cleared, so the list then holds
    // just what the scaled update adds.
    progress_update(0, 0);
    reports.clear();
    progress_update(GetParam().position, GetParam().total);
    EXPECT_EQ(reports, GetParam().expected);
}

// A result of 0 does not exceed the reset value, hence the empty lists: 999 * 1000 / 1'000'000
// truncates to 0. For a large total the low bits are dropped first: 17'407 of 0x1000000 acts as 16
// of 16'384 and gives 0, though exact division would give 1, while 17'408 acts as 17 and reaches
// 1.
INSTANTIATE_TEST_SUITE_P(
    Values, ProgressScaling,
    testing::Values(Scaling{999, 1'000'000, {}}, Scaling{1000, 1'000'000, {{1, 1000}}},
                    Scaling{0, 500, {}},
                    Scaling{0x3FFFFF, 0x3FFFFF, {{1000, 0x3FFFFF}}},  // unshifted
                    Scaling{0x400000, 0x400000, {{1000, 0x400000}}},  // shifted
                    Scaling{17'407, 0x1000000, {}}, Scaling{17'408, 0x1000000, {{1, 17'408}}},
                    Scaling{64, 40, {{1600, 64}}},  // not clamped
                    Scaling{0xFFFFFFFF, 0xFFFFFFFF, {{1000, 0xFFFFFFFF}}}));

TEST_F(ProgressTest, ResetAlwaysReachesTheCallback) {
    progress_update(0, 0);
    progress_update(0, 0);
    EXPECT_EQ(reports, (std::vector<Report>{{0, 0}, {0, 0}}));
}

// The values are 500, 500, 400 and 510. The repeat and the fall are dropped, and the fall does not
// lower the mark.
TEST_F(ProgressTest, OnlyGrowthIsReported) {
    progress_update(0, 0);
    progress_update(50, 100);
    progress_update(50, 100);
    progress_update(40, 100);
    progress_update(51, 100);
    EXPECT_EQ(reports, (std::vector<Report>{{0, 0}, {500, 50}, {510, 51}}));
}

TEST_F(ProgressTest, SetCallbackKeepsTheLastValue) {
    progress_update(50, 100);
    progress_set_callback(1000, remember);
    progress_update(50, 100);
    EXPECT_EQ(reports, (std::vector<Report>{{500, 50}}));
}

// If 7 of 0 had raised the stored value, the following 1 per mille would not count as growth.
TEST_F(ProgressTest, NonZeroPositionOfAnEmptyTotalChangesNothing) {
    progress_update(7, 0);
    progress_update(1, 1000);
    EXPECT_EQ(reports, (std::vector<Report>{{1, 1}}));
}

// A stale comparison, judged against the last call's total or scale, would show here.
TEST_F(ProgressTest, GrowthIsJudgedAnewWhenTheTotalChanges) {
    progress_update(0, 0);
    progress_update(10, 100);
    progress_update(30, 200);
    // This is 160 per mille against the previous 150, so it is reported although the position fell
    // from 30 to 16.
    progress_update(16, 100);
    progress_update(16, 100);
    progress_update(33, 200);
    // One per mille is below the 165 just reported, so this call adds nothing to the list.
    progress_update(1, 1000);
    progress_update(0x10000, 0x10000);
    EXPECT_EQ(reports, (std::vector<Report>{
                           {0, 0}, {100, 10}, {150, 30}, {160, 16}, {165, 33}, {1000, 0x10000}}));
}

// Without a callback the meter counts in percent: half way is 50, which a per-mille meter
// taking over does not pass until 51.
TEST(ProgressMeterDefaults, ScaleIsPercentWithoutACallbackSet) {
    reset_tool_state();
    progress_update(1, 2);
    // There is no fixture here to empty the list, and an earlier test may have left entries in it.
    reports.clear();
    progress_set_callback(1000, remember);
    progress_update(50, 1000);
    progress_update(51, 1000);
    EXPECT_EQ(reports, (std::vector<Report>{{51, 51}}));
}

// The value is taken as per mille, so 1000 prints as 100.0%. Storing goes on when printing is off,
// as the getters show after the second call.
TEST(ProgressStore, KeepsItsArgumentsAndPrintsOnlyAtDebugLevel) {
    reset_tool_state();
    usb_connection.verbosity = 2;
    Captured output = capture([] { progress_store(1000, 0x100000); });
    EXPECT_EQ(output.out, "progress: 00100000 (100.0%)\n");
    usb_connection.verbosity = 1;
    output = capture([] { progress_store(456, 7); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(progress_get_value(), 456U);
    EXPECT_EQ(progress_get_position(), 7U);
}

}  // namespace

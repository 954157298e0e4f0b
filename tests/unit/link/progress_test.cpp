// Tests of the progress meter: the value in thousandths, and when the handle's callback hears.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "link/progress.h"

namespace {

using namespace tovarin::link;

struct Report {
    std::uint32_t done;
    std::uint32_t total;
    std::string label;
    bool operator==(const Report&) const = default;
};

void PrintTo(const Report& r, std::ostream* os) {
    *os << r.label << " " << r.done << "/" << r.total;
}

void record(void* user, std::uint32_t done, std::uint32_t total, const char* label) {
    static_cast<std::vector<Report>*>(user)->push_back({done, total, label});
}

class ProgressTest : public testing::Test {
  protected:
    void SetUp() override {
        meter_.set_label_callback(record, &reports_);
        meter_.enter_phase(TOVARIN_PHASE_READING_RAM);
    }

    ProgressMeter meter_;
    std::vector<Report> reports_;
};

struct Scaling {
    std::uint32_t position;
    std::uint32_t total;
    std::uint32_t value;
};

void PrintTo(const Scaling& c, std::ostream* os) {
    *os << c.position << " of " << c.total;
}

class ProgressScaling : public testing::TestWithParam<Scaling> {};

TEST_P(ProgressScaling, GivesThousandths) {
    EXPECT_EQ(tovarin_permille(GetParam().position, GetParam().total), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProgressScaling,
    testing::Values(Scaling{999, 1'000'000, 0}, Scaling{1000, 1'000'000, 1}, Scaling{0, 500, 0},
                    Scaling{0x3FFFFF, 0x3FFFFF, 1000},  // unshifted
                    Scaling{0x400000, 0x400000, 1000},  // shifted
                    Scaling{17'407, 0x1000000, 0}, Scaling{17'408, 0x1000000, 1},
                    Scaling{64, 40, 1600},  // not clamped
                    Scaling{0xFFFFFFFF, 0xFFFFFFFF, 1000}, Scaling{5, 0, 0},
                    // Beyond the total the product passes 2^32.
                    Scaling{5'000'000, 4'000'000, 1250}, Scaling{0xFFFFFFFF, 0x3FFFFF, 1'024'000},
                    Scaling{0xFFFFFFFF, 0x400000, 1'023'999},
                    Scaling{0xFFFFFFFF, 1000, 4'294'967'295},
                    Scaling{0xFFFFFFFF, 1, 0xFFFFFFFF}));  // at most

TEST_F(ProgressTest, EachPhaseBeginsWithItsTotalAndLabel) {
    meter_.begin(100);
    meter_.enter_phase(TOVARIN_PHASE_VERIFYING);
    meter_.begin(6);
    EXPECT_EQ(reports_, (std::vector<Report>{{0, 100, "Reading"}, {0, 6, "Verifying"}}));
}

TEST_F(ProgressTest, OnlyGrowthIsReported) {
    meter_.begin(100);
    progress_update(meter_, 50, 100);
    progress_update(meter_, 50, 100);
    progress_update(meter_, 40, 100);
    progress_update(meter_, 51, 100);
    EXPECT_EQ(reports_, (std::vector<Report>{
                            {0, 100, "Reading"}, {50, 100, "Reading"}, {51, 100, "Reading"}}));
}

// Below a thousandth of the total, nothing is worth a call.
TEST_F(ProgressTest, StepsSmallerThanAThousandthAreSkipped) {
    meter_.begin(0x1000000);
    for (std::uint32_t done = 32; done <= 17'408; done += 32) {
        progress_update(meter_, done, 0x1000000);
    }
    EXPECT_EQ(reports_,
              (std::vector<Report>{{0, 0x1000000, "Reading"}, {17'408, 0x1000000, "Reading"}}));
}

TEST_F(ProgressTest, NonZeroPositionOfAnEmptyTotalChangesNothing) {
    progress_update(meter_, 7, 0);
    progress_update(meter_, 1, 1000);
    EXPECT_EQ(reports_, (std::vector<Report>{{1, 1000, "Reading"}}));
}

// A stale comparison, judged against the last call's total, would show here.
TEST_F(ProgressTest, GrowthIsJudgedAnewWhenTheTotalChanges) {
    meter_.begin(100);
    progress_update(meter_, 10, 100);
    progress_update(meter_, 30, 200);
    progress_update(meter_, 16, 100);
    progress_update(meter_, 16, 100);
    progress_update(meter_, 33, 200);
    progress_update(meter_, 1, 1000);
    progress_update(meter_, 0x10000, 0x10000);
    std::vector<std::uint32_t> done;
    for (const Report& report : reports_) {
        done.push_back(report.done);
    }
    EXPECT_EQ(done, (std::vector<std::uint32_t>{0, 10, 30, 16, 33, 0x10000}));
}

// A position far beyond its total is as far beyond it as it is: a wrapped product would
// report less than the value before, and then report the smaller value as growth.
TEST_F(ProgressTest, BeyondTheTotalTheValueDoesNotWrap) {
    meter_.begin(4'000'000);
    progress_update(meter_, 4'000'000, 4'000'000);
    progress_update(meter_, 5'000'000, 4'000'000);
    progress_update(meter_, 4'100'000, 4'000'000);
    EXPECT_EQ(reports_, (std::vector<Report>{{0, 4'000'000, "Reading"},
                                             {4'000'000, 4'000'000, "Reading"},
                                             {5'000'000, 4'000'000, "Reading"}}));
}

// Each handle has its own meter: one board's progress neither reaches nor moves another's.
TEST_F(ProgressTest, MetersKeepTheirOwnLastValue) {
    ProgressMeter other;
    std::vector<Report> others;
    other.set_label_callback(record, &others);
    other.enter_phase(TOVARIN_PHASE_READING_FLASH);
    meter_.begin(100);
    progress_update(meter_, 60, 100);
    progress_update(other, 30, 100);
    progress_update(meter_, 61, 100);  // above this meter's 60, whatever the other's value
    progress_update(other, 30, 100);   // not above the other's own 30
    EXPECT_EQ(reports_, (std::vector<Report>{
                            {0, 100, "Reading"}, {60, 100, "Reading"}, {61, 100, "Reading"}}));
    EXPECT_EQ(others, (std::vector<Report>{{30, 100, "Reading Flash"}}));
}

}  // namespace

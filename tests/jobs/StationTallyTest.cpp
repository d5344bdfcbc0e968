// What the station has done, as any view draws it: each port's state, the counts, the yield
// and the rate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/StationTally.h"

using namespace pindrel;
using namespace pindrel::jobs;
using ::testing::ElementsAreArray;

namespace {

StationResult resultFor(const std::string& port, StationOutcome outcome, std::optional<std::uint64_t> serial = {})
{
    StationResult result;
    result.port = port;
    result.outcome = outcome;
    result.serial = serial;
    result.seconds = 2.06;
    if (outcome != StationOutcome::Ok)
        result.failure = "it went wrong";
    return result;
}

} // namespace

TEST(StationTally, SortsPortsInNaturalOrder)
{
    struct Case {
        const char* less;
        const char* more;
    };
    for (const Case& c :
         {Case{"1-2", "1-10"}, Case{"1-10", "2-1"}, Case{"1-9", "1-10"}, Case{"1-4.2", "1-4.10"}, Case{"1-4", "1-4.1"},
          Case{"2-1", "10-1"}, Case{"1-01", "1-1"}, Case{"1-1", "1-a"}, Case{"1-4.10", "1-5"}, Case{"", "1"}}) {
        EXPECT_TRUE(portNameLess(c.less, c.more)) << c.less << " < " << c.more;
        EXPECT_FALSE(portNameLess(c.more, c.less)) << c.more << " > " << c.less;
        EXPECT_FALSE(portNameLess(c.less, c.less)) << c.less;
    }
}

// One port's state in a line: "1-2 busy writing 40% | last".
std::string described(const std::string& name, const PortState& port)
{
    const char* phases[] = {"detecting", "writing", "reading back", "done"};
    std::string text = name;
    if (port.busy)
        text += " busy " + std::string(phases[static_cast<int>(port.phase)]) + " " + std::to_string(port.percent) + "%";
    else
        text += port.failed ? " failed" : " passed";
    return text + " | " + port.last;
}

// Ports arriving, passing and failing, event by event: every port's state in port order and
// the counts after each.
TEST(StationTally, FollowsEveryPortAndCountsTheResults)
{
    using O = StationOutcome;
    struct Step {
        std::function<void(StationTally&)> event;
        std::vector<std::string> ports;
        std::size_t passed;
        std::size_t failed;
    };
    StationTally tally;
    std::size_t n = 0;
    for (const Step& step : {
             Step{[](StationTally& t) { t.started("1-10"); }, {"1-10 busy detecting 0% | "}, 0, 0},
             Step{[](StationTally& t) { t.started("1-2"); },
                  {"1-2 busy detecting 0% | ", "1-10 busy detecting 0% | "},
                  0,
                  0},
             Step{[](StationTally& t) { EXPECT_TRUE(t.progress("1-2", StationPhase::Writing, 40)); },
                  {"1-2 busy writing 40% | ", "1-10 busy detecting 0% | "},
                  0,
                  0},
             Step{[](StationTally& t) { EXPECT_FALSE(t.progress("1-2", StationPhase::Writing, 40)); },
                  {"1-2 busy writing 40% | ", "1-10 busy detecting 0% | "},
                  0,
                  0},
             Step{[](StationTally& t) { t.finished(resultFor("1-10", O::Ok, 1001), "ok"); },
                  {"1-2 busy writing 40% | ", "1-10 passed | ok, serial 1001, 2.1 s"},
                  1,
                  0},
             Step{[](StationTally& t) { t.finished(resultFor("1-2", O::FlashError), "flash-error"); },
                  {"1-2 failed | flash-error: it went wrong, 2.1 s", "1-10 passed | ok, serial 1001, 2.1 s"},
                  1,
                  1},
             Step{[](StationTally& t) { t.started("1-2"); }, // the next board on the port
                  {"1-2 busy detecting 0% | flash-error: it went wrong, 2.1 s", "1-10 passed | ok, serial 1001, 2.1 s"},
                  1,
                  1},
             Step{[](StationTally& t) { t.finished(resultFor("1-2", O::Ok), "ok"); },
                  {"1-2 passed | ok, 2.1 s", "1-10 passed | ok, serial 1001, 2.1 s"},
                  2,
                  1},
         }) {
        step.event(tally);
        std::vector<std::string> ports;
        for (const auto& [name, port] : tally.ports())
            ports.push_back(described(name, port));
        EXPECT_THAT(ports, ElementsAreArray(step.ports)) << "after event " << n;
        EXPECT_EQ(tally.passed(), step.passed) << "after event " << n;
        EXPECT_EQ(tally.failed(), step.failed) << "after event " << n++;
    }
    EXPECT_GT(tally.ports().at("1-2").changed, tally.ports().at("1-10").changed) << "1-2 changed last";
}

// The yield and the rate of the results from the times given; none before a result.
TEST(StationTally, YieldAndRateFromTheTimesGiven)
{
    using namespace std::chrono_literals;
    const StationTally::Clock::time_point start{};
    StationTally tally(start);
    EXPECT_EQ(tally.yieldPercent(), std::nullopt);
    EXPECT_EQ(tally.boardsPerHour(start + 1h), std::nullopt);
    for (const StationOutcome outcome :
         {StationOutcome::Ok, StationOutcome::FlashError, StationOutcome::Ok, StationOutcome::Removed})
        tally.finished(resultFor("1-1", outcome), "any");
    EXPECT_EQ(tally.yieldPercent(), 50.0);

    struct Rate {
        StationTally::Clock::duration since;
        std::optional<double> perHour;
    };
    for (const Rate& r : {Rate{30min, 8.0}, Rate{2h, 2.0}, Rate{1s, 14400.0}, Rate{0s, std::nullopt}}) {
        const std::optional<double> perHour = tally.boardsPerHour(start + r.since);
        ASSERT_EQ(perHour.has_value(), r.perHour.has_value()) << r.since.count();
        if (r.perHour) {
            EXPECT_NEAR(*perHour, *r.perHour, 1e-6) << r.since.count();
        }
    }
    tally.finished(resultFor("1-1", StationOutcome::Ok), "ok");
    EXPECT_EQ(tally.yieldPercent(), 60.0);
}

// One text for a yield in every view: one decimal, and "-" before the first result.
TEST(StationTally, YieldTextIsOneFormEverywhere)
{
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, "-"}, {0.0, "0.0%"}, {200.0 / 3, "66.7%"}, {99.96, "100.0%"}, {100.0, "100.0%"}};
    for (const auto& [percent, text] : cases)
        EXPECT_EQ(yieldText(percent), text) << (percent ? *percent : -1);
}

// What the station has done, as any view draws it: each port's state, the counts, the yield
// and the rate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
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

// Ports arriving, passing and failing, step by step: each port's state and the counts after
// every event, the yield and the rate from the times given.
TEST(StationTally, FollowsEveryPortAndCountsTheResults)
{
    using namespace std::chrono_literals;
    const StationTally::Clock::time_point start{};
    StationTally tally(start);
    EXPECT_EQ(tally.yieldPercent(), std::nullopt);
    EXPECT_EQ(tally.boardsPerHour(start + 1h), std::nullopt) << "no result yet";

    tally.started("1-10");
    tally.started("1-2");
    EXPECT_TRUE(tally.progress("1-2", StationPhase::Writing, 40));
    EXPECT_FALSE(tally.progress("1-2", StationPhase::Writing, 40)) << "nothing new to draw";
    EXPECT_TRUE(tally.progress("1-2", StationPhase::ReadingBack, 40));
    tally.finished(resultFor("1-10", StationOutcome::Ok, 1001), "ok");

    struct Port {
        std::string name;
        bool busy;
        bool failed;
        StationPhase phase;
        int percent;
        std::string last;
    };
    const auto ports = [&tally] {
        std::vector<Port> list;
        for (const auto& [name, p] : tally.ports())
            list.push_back({name, p.busy, p.failed, p.phase, p.percent, p.last});
        return list;
    };
    const auto same = [](const Port& a, const Port& b) {
        return a.name == b.name && a.busy == b.busy && a.failed == b.failed && a.phase == b.phase &&
               a.percent == b.percent && a.last == b.last;
    };
    const auto expectPorts = [&](const std::vector<Port>& want, const char* when) {
        const std::vector<Port> got = ports();
        ASSERT_EQ(got.size(), want.size()) << when;
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(same(got[i], want[i])) << when << ": port " << want[i].name;
    };
    expectPorts({{"1-2", true, false, StationPhase::ReadingBack, 40, ""},
                 {"1-10", false, false, StationPhase::Detecting, 0, "ok, serial 1001, 2.1 s"}},
                "one passed");
    EXPECT_EQ(tally.passed(), 1u);
    EXPECT_EQ(tally.failed(), 0u);

    tally.finished(resultFor("1-2", StationOutcome::FlashError), "flash-error");
    tally.started("1-10"); // the next board on the same port
    expectPorts({{"1-2", false, true, StationPhase::ReadingBack, 40, "flash-error: it went wrong, 2.1 s"},
                 {"1-10", true, false, StationPhase::Detecting, 0, "ok, serial 1001, 2.1 s"}},
                "one failed, the next board on its way");
    EXPECT_GT(tally.ports().at("1-10").changed, tally.ports().at("1-2").changed) << "the latest event";

    tally.finished(resultFor("1-10", StationOutcome::Ok), "ok");
    tally.started("2-1");
    tally.finished(resultFor("2-1", StationOutcome::Removed), "removed");
    EXPECT_EQ(tally.passed(), 2u);
    EXPECT_EQ(tally.failed(), 2u);
    EXPECT_EQ(tally.ports().at("2-1").last, "removed: it went wrong, 2.1 s");
    EXPECT_FALSE(tally.ports().at("1-10").failed) << "only the last result counts for the port";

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
    EXPECT_EQ(tally.yieldPercent(), 50.0);
    tally.finished(resultFor("2-1", StationOutcome::Ok), "ok");
    EXPECT_EQ(tally.yieldPercent(), 60.0);
}

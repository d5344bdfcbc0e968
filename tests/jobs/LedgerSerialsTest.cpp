// A station's side of a shared ledger across outages and crashes: no number goes to two
// boards, every number a board received ends committed or void, every result reaches the
// ledger once, and the numbers no board received are released.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "MemoryLedger.h"
#include "jobs/LedgerSerials.h"
#include "support/TempDir.h"

namespace pindrel {
namespace {

using jobs::LedgerError;
using jobs::LedgerSerials;
using test::MemoryBooks;
using test::MemoryLedger;
using test::TempDir;

constexpr const char* kSeries = "1000/1/u16le/8192";

// One step of a schedule.
enum class Step {
    Up,    // the ledger answers
    Down,  // it does not
    Ready, // a number can be had: expected true
    Waits, // no number can be had now: expected false
    Pass,  // a board takes a number and passes
    Fail,  // a board takes a number and fails
    Crash, // the station ends without finishing, and starts again
    Torn,  // (after Crash) the spool's last line was cut short
};

struct Schedule {
    const char* name;
    std::vector<Step> steps;
    friend void PrintTo(const Schedule& s, std::ostream* os) { *os << s.name; }
};

class Station {
  public:
    Station(MemoryBooks& books, const std::string& spool) : m_books(books), m_spool(spool) { open(); }
    void open()
    {
        m_serials = std::make_unique<LedgerSerials>(
            m_spool, kSeries, [this] { return std::make_unique<MemoryLedger>(m_books, "bench-1"); }, 4);
    }
    LedgerSerials& serials() { return *m_serials; }
    void crash() { m_serials.reset(); }

  private:
    MemoryBooks& m_books;
    std::string m_spool;
    std::unique_ptr<LedgerSerials> m_serials;
};

class LedgerSerialsSchedule : public ::testing::TestWithParam<Schedule> {};

TEST_P(LedgerSerialsSchedule, NoNumberTwiceAndEveryOneSettled)
{
    TempDir dir;
    const std::string spool = dir.file("line.jsonl.ledger-spool");
    MemoryBooks books;
    Station station(books, spool);
    std::multiset<std::uint64_t> handed;
    std::size_t results = 0;
    const auto board = [&](bool passes) {
        ASSERT_TRUE(station.serials().ready(1));
        const std::uint64_t n = station.serials().take();
        handed.insert(n);
        station.serials().settle(n, passes, "1-1", passes ? "" : "flash-error: 1 byte differs",
                                 "{\"serial\":" + std::to_string(n) + "}");
        ++results;
    };
    for (const Step step : GetParam().steps) {
        switch (step) {
        case Step::Up:
            books.reachable = true;
            break;
        case Step::Down:
            books.reachable = false;
            break;
        case Step::Ready:
            EXPECT_TRUE(station.serials().ready(1));
            break;
        case Step::Waits:
            EXPECT_FALSE(station.serials().ready(1));
            EXPECT_TRUE(station.serials().waiting());
            break;
        case Step::Pass:
        case Step::Fail:
            board(step == Step::Pass);
            break;
        case Step::Crash: {
            // A board that had its number when the station died, and no result.
            ASSERT_TRUE(station.serials().ready(1));
            handed.insert(station.serials().take());
            station.crash();
            station.open();
            const auto left = station.serials().withoutResult();
            ASSERT_EQ(left.size(), 1u);
            station.serials().settle(left.front(), false, "", "the station ended before this board's result", "");
            break;
        }
        case Step::Torn: {
            station.crash();
            std::ofstream(spool, std::ios::app) << "{\"handed\":99";
            station.open();
            break;
        }
        }
    }
    books.reachable = true;
    station.serials().finish();
    EXPECT_EQ(station.serials().unsent(), 0u);

    for (const std::uint64_t n : handed)
        EXPECT_EQ(handed.count(n), 1u) << n << " went to two boards";
    std::lock_guard lock(books.mutex);
    for (const auto& [serial, number] : books.numbers) {
        if (handed.contains(serial))
            EXPECT_TRUE(number.state == "committed" || number.state == "void") << serial << " is " << number.state;
        else
            EXPECT_EQ(number.state, "released") << serial;
    }
    EXPECT_EQ(books.results.size(), results);
}

INSTANTIATE_TEST_SUITE_P(
    Ledger, LedgerSerialsSchedule,
    ::testing::Values(
        Schedule{"AllUp", {Step::Pass, Step::Fail, Step::Pass}},
        Schedule{"OutageWithinTheBlock", {Step::Ready, Step::Down, Step::Pass, Step::Fail, Step::Pass, Step::Pass}},
        Schedule{"OutagePastTheBlock",
                 {Step::Ready, Step::Down, Step::Pass, Step::Pass, Step::Pass, Step::Pass, Step::Waits, Step::Waits,
                  Step::Up, Step::Ready, Step::Pass}},
        Schedule{"CrashWithABoardInFlight", {Step::Pass, Step::Crash, Step::Pass, Step::Fail}},
        Schedule{"CrashDuringAnOutage", {Step::Ready, Step::Down, Step::Pass, Step::Crash, Step::Pass, Step::Up}},
        Schedule{"CrashThenATornLine", {Step::Pass, Step::Torn, Step::Pass, Step::Pass, Step::Pass, Step::Pass}}),
    [](const ::testing::TestParamInfo<Schedule>& p) { return std::string(p.param.name); });

// Sent twice, as after a crash between the ledger's answer and the spool's note of it: the
// ledger keeps each result once.
TEST(LedgerSerials, AResultSentAgainAfterACrashIsKeptOnce)
{
    TempDir dir;
    const std::string spool = dir.file("spool");
    MemoryBooks books;
    {
        LedgerSerials serials(
            spool, kSeries, [&] { return std::make_unique<MemoryLedger>(books, "b"); }, 2);
        ASSERT_TRUE(serials.ready(1));
        serials.settle(serials.take(), true, "1-1", "", "{}");
        serials.finish();
    }
    // The spool as it was before its "sent" line.
    std::string text;
    {
        std::ifstream in(spool);
        for (std::string line; std::getline(in, line);)
            if (line.find("\"sent\"") == std::string::npos && line.find("\"released\"") == std::string::npos)
                text += line + "\n";
    }
    std::ofstream(spool, std::ios::trunc) << text;
    // Out of reach at first, so that the sender cannot send it before it is counted.
    books.reachable = false;
    LedgerSerials again(
        spool, kSeries, [&] { return std::make_unique<MemoryLedger>(books, "b"); }, 2);
    EXPECT_EQ(again.unsent(), 1u);
    books.reachable = true;
    again.finish();
    EXPECT_EQ(again.unsent(), 0u);
    EXPECT_EQ(books.results.size(), 1u);
    EXPECT_EQ(books.resultsAsked, 2u);
    EXPECT_EQ(books.count("committed"), 1u);
}

// Numbers of one series are never handed out under another.
TEST(LedgerSerials, ASpoolHoldingAnotherSeriesIsRefusedNamingIt)
{
    TempDir dir;
    const std::string spool = dir.file("spool");
    MemoryBooks books;
    {
        LedgerSerials serials(
            spool, kSeries, [&] { return std::make_unique<MemoryLedger>(books, "b"); }, 4);
        ASSERT_TRUE(serials.ready(1));
    }
    try {
        LedgerSerials other(
            spool, "1000/2/u16le/8192", [&] { return std::make_unique<MemoryLedger>(books, "b"); }, 4);
        FAIL() << "another series was taken";
    } catch (const LedgerError& e) {
        EXPECT_EQ(e.kind(), LedgerError::Kind::Refused);
        EXPECT_THAT(e.what(), ::testing::HasSubstr(spool));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("1000/1/u16le/8192"));
    }
    // Settled and released, the spool takes a new series.
    {
        LedgerSerials serials(
            spool, kSeries, [&] { return std::make_unique<MemoryLedger>(books, "b"); }, 4);
        serials.finish();
    }
    LedgerSerials other(
        spool, "1000/2/u16le/8192", [&] { return std::make_unique<MemoryLedger>(books, "b"); }, 4);
    EXPECT_FALSE(other.next().has_value());
}

// A refusal is no outage: the station stops rather than waiting for ever.
TEST(LedgerSerials, ARefusalStopsTheStation)
{
    TempDir dir;
    LedgerSerials serials(
        dir.file("spool"), kSeries,
        []() -> std::unique_ptr<jobs::Ledger> {
            throw LedgerError(LedgerError::Kind::Refused, "--ledger: the connection string holds a password");
        },
        4);
    EXPECT_THROW(serials.ready(1), LedgerError);
}

} // namespace
} // namespace pindrel

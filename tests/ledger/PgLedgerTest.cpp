// The PostgreSQL ledger against a server of the test's own: stations that share a series never
// get one number twice, each number ends in one state, a station settles only its own numbers,
// results are kept once, a password is never taken from the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "PgServer.h"
#include "jobs/pg/PgLedger.h"

using namespace pindrel;
using namespace pindrel::jobs;
using pindrel::test::WithPgServer;
using ::testing::HasSubstr;

namespace {

SerialSeries series(std::uint64_t start = 1000, std::uint64_t step = 1, const char* format = "u16le")
{
    SerialSeries s;
    s.start = start;
    s.step = step;
    s.format = parseSerialFormat(format);
    s.address = 0x7FF0;
    return s;
}

class PgLedgerTest : public WithPgServer<> {};

} // namespace

// Three stations reserving blocks at once on one series: every number once, none skipped.
TEST_F(PgLedgerTest, StationsSharingASeriesNeverGetOneNumberTwice)
{
    constexpr std::size_t kBlocks = 20;
    std::vector<std::vector<std::uint64_t>> got(3);
    std::vector<std::thread> stations;
    for (std::size_t i = 0; i < got.size(); ++i)
        stations.emplace_back([&, i] {
            PgLedger ledger(server.connection(), series(), "bench-" + std::to_string(i));
            for (std::size_t b = 0; b < kBlocks; ++b)
                for (const std::uint64_t n : ledger.reserve(16))
                    got[i].push_back(n);
        });
    for (std::thread& t : stations)
        t.join();
    std::vector<std::uint64_t> all;
    for (const auto& numbers : got)
        all.insert(all.end(), numbers.begin(), numbers.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 3 * kBlocks * 16);
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], 1000 + i);

    // Another series (another step) is another count.
    PgLedger other(server.connection(), series(1000, 2), "bench-0");
    EXPECT_EQ(other.reserve(3), (std::vector<std::uint64_t>{1000, 1002, 1004}));
}

// The last numbers a format can hold, then none; a step past 64 bits ends the series too.
TEST_F(PgLedgerTest, ASeriesEndsWhereItsFormatEnds)
{
    PgLedger ledger(server.connection(), series(65533), "bench");
    EXPECT_EQ(ledger.reserve(16), (std::vector<std::uint64_t>{65533, 65534, 65535}));
    EXPECT_TRUE(ledger.reserve(16).empty());
    PgLedger wide(server.connection(), series(18446744073709551614u, 1, "ascii:20"), "bench");
    EXPECT_EQ(wide.reserve(4), (std::vector<std::uint64_t>{18446744073709551614u, 18446744073709551615u}));
    EXPECT_TRUE(wide.reserve(4).empty());
}

// Committed, void, released: each number its station's to settle, once; the same settling
// again (a reply lost) is no error, another one is.
TEST_F(PgLedgerTest, EachNumberIsSettledOnceByItsOwnStation)
{
    PgLedger a(server.connection(), series(), "bench-a");
    PgLedger b(server.connection(), series(), "bench-b");
    const std::vector<std::uint64_t> mine = a.reserve(4);
    const std::vector<std::uint64_t> theirs = b.reserve(1);
    a.commit(mine[0], "1-1");
    a.commit(mine[0], "1-1");
    a.voidNumber(mine[1], "removed");
    a.release({mine[2], mine[3]});

    const auto refused = [](auto call, const char* words) {
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const LedgerError& e) {
            EXPECT_EQ(e.kind(), LedgerError::Kind::Refused);
            EXPECT_THAT(e.what(), HasSubstr(words));
        }
    };
    refused([&] { a.commit(theirs[0], "1-2"); }, "is reserved by station bench-b, not reserved by this one");
    refused([&] { a.voidNumber(mine[0], "flash-error"); }, "is committed by station bench-a");
    refused([&] { a.commit(mine[2], "1-1"); }, "is released");
    refused([&] { a.commit(99999, "1-1"); }, "serial 99999 was never reserved");
}

TEST_F(PgLedgerTest, AResultIsKeptOnceByItsSequenceNumber)
{
    PgLedger ledger(server.connection(), series(), "bench");
    ledger.addResult(1, R"({"port":"1-1","result":"ok"})");
    ledger.addResult(1, R"({"port":"1-1","result":"ok"})");
    ledger.addResult(2, R"({"port":"1-2","result":"removed"})");
    PgLedger::init(server.connection()); // again on made tables: nothing happens
    EXPECT_THROW(ledger.addResult(3, "not json"), LedgerError);
}

// A stopped server is an outage, not a refusal; the ledger carries on once it is back.
TEST_F(PgLedgerTest, AnOutageIsUnreachableAndPasses)
{
    PgLedger ledger(server.connection(), series(), "bench");
    const std::vector<std::uint64_t> before = ledger.reserve(2);
    server.stop();
    try {
        ledger.reserve(2);
        ADD_FAILURE() << "reserved without a server";
    } catch (const LedgerError& e) {
        EXPECT_EQ(e.kind(), LedgerError::Kind::Unreachable) << e.what();
    }
    ASSERT_TRUE(server.start()) << server.why();
    EXPECT_EQ(ledger.reserve(2), (std::vector<std::uint64_t>{before[1] + 1, before[1] + 2}));
    ledger.commit(before[0], "1-1");
}

TEST(PgLedger, APasswordOnTheCommandLineIsRefusedWithoutShowingIt)
{
    for (const char* connection :
         {"host=/nowhere dbname=x password=hunter2", "postgresql://station:hunter2@localhost/ledger"}) {
        try {
            PgLedger ledger(connection, series(), "bench");
            ADD_FAILURE() << connection;
        } catch (const LedgerError& e) {
            EXPECT_EQ(e.kind(), LedgerError::Kind::Refused);
            EXPECT_THAT(e.what(), HasSubstr("put it in ~/.pgpass or PGPASSWORD"));
            EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("hunter2")));
        }
    }
}

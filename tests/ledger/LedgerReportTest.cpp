// `report` over a PostgreSQL ledger, made through PgLedger's own calls as two stations make it,
// and a third station's log: the figures are the records', each result under the station that
// sent it (two stations on one host are two); the numbers by state are the ledger's own, where a
// number is void with no record when its station was killed before the result. A record in both
// a log and the ledger is refused, as are a password and a server out of reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "PgServer.h"
#include "cli/CliRunner.h"
#include "jobs/pg/PgLedger.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::HasSubstr;
using Json = nlohmann::json;

namespace {

const std::string kSha = "9afa1b003c02ce7874feac667943fa72052bd815e03a2e10990b34813d8b134c";

// One line of a station's log, shaped as jobs/StationRecorder writes it.
std::string record(const char* port, const char* time, std::uint64_t serial, const char* result, double seconds)
{
    const bool ok = std::string(result) == "ok";
    return Json{{"time", time},
                {"host", "bench"},
                {"port", port},
                {"bootloaderVersion", 2},
                {"file", "/line/blink.hex"},
                {"fileSha256", kSha},
                {"target", "2550"},
                {"mode", "full"},
                {"serial", serial},
                {"result", result},
                {"failure", ok ? "" : "Flash-Error: 1 byte differs, the first at 0x000800"},
                {"exitCode", ok ? 0 : 1},
                {"seconds", seconds},
                {"exchanges", 4322},
                {"bytesWritten", 30720}}
        .dump();
}

const std::string kSharedRecord = record("1-1", "2026-12-16T10:50:00.000Z", 1008, "ok", 30.0);

// One server, one ledger and an empty database for the whole file: the report only reads them.
const PgServer& server()
{
    static const PgServer s;
    static const bool made = [] {
        if (s.connection().empty())
            return false;
        s.query("CREATE DATABASE empty");
        jobs::SerialSeries series;
        series.start = 1000;
        series.format = parseSerialFormat("u16le");
        series.address = 0x2000;
        jobs::PgLedger a(s.connection(), series, "bench:/line/a.jsonl");
        EXPECT_EQ(a.reserve(8), (std::vector<std::uint64_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}));
        a.commit(1000, "1-1");
        a.addResult(1, record("1-1", "2026-12-16T10:00:10.000Z", 1000, "ok", 10.0));
        a.commit(1001, "1-2");
        a.addResult(2, record("1-2", "2026-12-16T10:10:00.000Z", 1001, "ok", 30.0));
        a.voidNumber(1002, "flash-error: Flash-Error: 1 byte differs, the first at 0x000800");
        a.addResult(3, record("1-1", "2026-12-16T10:20:00.000Z", 1002, "flash-error", 30.0));
        a.voidNumber(1003, "the station ended before this board's result");
        a.voidNumber(1004, "removed: the device was lost");
        a.addResult(4, record("1-2", "2026-12-16T10:30:00.000Z", 1004, "removed", 12.5));
        a.commit(1005, "1-1");
        a.addResult(5, record("1-1", "2026-12-16T10:40:00.000Z", 1005, "ok", 30.0));
        a.release({1006});
        jobs::PgLedger b(s.connection(), series, "bench:/line/b.jsonl");
        EXPECT_EQ(b.reserve(2), (std::vector<std::uint64_t>{1008, 1009}));
        b.commit(1008, "1-1");
        b.addResult(1, kSharedRecord);
        b.release({1009});
        return true;
    }();
    EXPECT_TRUE(made || s.connection().empty());
    return s;
}

// A station of its own on the same host, with no ledger.
void writeLogs(const TempDir& dir)
{
    std::ofstream(dir.file("c.jsonl")) << record("1-3", "2026-12-16T10:55:00.000Z", 5000, "ok", 30.0) << "\n"
                                       << record("1-3", "2026-12-16T11:00:00.000Z", 5001, "flash-error", 20.0) << "\n";
    std::ofstream(dir.file("b.jsonl")) << kSharedRecord << "\n";
}

class LedgerReport : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (server().connection().empty())
            GTEST_SKIP() << server().why();
        writeLogs(dir);
    }
    TempDir dir;
};

Json ranges(std::vector<std::pair<int, int>> list)
{
    Json json = Json::array();
    for (const auto& [first, last] : list)
        json.push_back({first, last});
    return json;
}

} // namespace

TEST_F(LedgerReport, SumsUpTheLedgersResultsWithALogAndShowsItsNumbers)
{
    const std::string ledger = server().connection();
    const CliRun r = runCli({"--json", "report", ledger, "c.jsonl"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json report = Json::parse(r.out);
    const Json& all = report["all"];
    EXPECT_EQ(all["passed"], 5);
    EXPECT_EQ(all["failed"], 3);
    EXPECT_EQ(all["yield"], 0.625);
    EXPECT_EQ(all["boardsPerHour"], 8.0) << "8 results from 10:00:00 to 11:00:00";
    EXPECT_EQ(all["failuresByKind"], Json({{"flash-error", 2}, {"removed", 1}}));
    EXPECT_EQ(all["serials"]["committed"], ranges({{1000, 1001}, {1005, 1005}, {1008, 1008}, {5000, 5000}}));
    EXPECT_EQ(all["serials"]["void"], ranges({{1002, 1002}, {1004, 1004}, {5001, 5001}}));
    EXPECT_EQ(report["logs"], Json::array({"c.jsonl"}));
    // 1003 is void with no record: the numbers are the ledger's, not the results'.
    const auto state = [](int count, std::vector<std::pair<int, int>> list) {
        return Json{{"count", count}, {"ranges", ranges(std::move(list))}};
    };
    EXPECT_EQ(
        report["ledgers"],
        Json::array({{{"ledger", ledger},
                      {"series", Json::array({{{"start", 1000},
                                               {"step", 1},
                                               {"format", "u16le"},
                                               {"address", 0x2000},
                                               {"committed", state(4, {{1000, 1001}, {1005, 1005}, {1008, 1008}})},
                                               {"void", state(3, {{1002, 1004}})},
                                               {"released", state(2, {{1006, 1006}, {1009, 1009}})},
                                               {"reserved", state(1, {{1007, 1007}})}}})}}}));
    // Each result under the station that sent it: all three on the host "bench".
    ASSERT_EQ(report["firmware"].size(), 1u);
    Json stations = Json::array();
    for (const Json& s : report["firmware"][0]["stations"])
        stations.push_back({s["station"], s["passed"], s["failed"]});
    EXPECT_EQ(stations,
              Json::parse(R"([["bench", 1, 1], ["bench:/line/a.jsonl", 3, 2], ["bench:/line/b.jsonl", 1, 0]])"));

    const CliRun text = runCli({"report", ledger, "c.jsonl"}, dir.path());
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const std::vector<std::string> shown = lines(text.out);
    ASSERT_GE(shown.size(), 6u) << text.out;
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 6),
              (std::vector<std::string>{"all: passed 5, failed 3, yield 62.5%, boards/h 8",
                                        "ledger " + ledger + ": numbers from 1000 step 1, u16le at 0x2000",
                                        "  committed 4: 1000-1001, 1005, 1008", "  void 3: 1002-1004",
                                        "  released 2: 1006, 1009", "  still reserved 1: 1007"}));
    EXPECT_THAT(text.out, HasSubstr("  station bench:/line/a.jsonl: passed 3, failed 2, yield 60.0%"));
    EXPECT_THAT(text.out, HasSubstr("    failures: flash-error 1, removed 1\n"
                                    "    serials committed: 1000-1001, 1005; void: 1002, 1004\n"));
}

namespace {

struct LedgerReportRefusal {
    const char* name;
    std::vector<std::string> args; // {ledger}: the test's ledger; {nowhere}: a socket's folder with no server
    int exitCode;
    const char* error;
    friend void PrintTo(const LedgerReportRefusal& r, std::ostream* os) { *os << r.name; }
};

class LedgerReportRefused : public LedgerReport, public ::testing::WithParamInterface<LedgerReportRefusal> {
  protected:
    std::string expanded(std::string text) const
    {
        for (const auto& [name, value] :
             {std::pair<std::string, std::string>{"{ledger}", server().connection()},
              {"{nowhere}", "host=" + dir.path().string() + " dbname=postgres user=pindrel"}})
            for (std::size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), value);
        return text;
    }
};

} // namespace

TEST_P(LedgerReportRefused, SaysWhy)
{
    std::vector<std::string> args{"--json", "report"};
    for (const std::string& a : GetParam().args)
        args.push_back(expanded(a));
    const std::string error = expanded(GetParam().error);
    const CliRun r = runCli(args, dir.path());
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    EXPECT_THAT(r.err, HasSubstr(error));
    const Json object = Json::parse(r.out);
    EXPECT_THAT(object["error"].get<std::string>(), HasSubstr(error));
    EXPECT_EQ(object["exitCode"], GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Report, LedgerReportRefused,
    ::testing::Values(
        LedgerReportRefusal{"PasswordInTheUri",
                            {"postgresql://pindrel:secret@localhost/postgres"},
                            2,
                            "ledger: the connection string holds a password"},
        LedgerReportRefusal{"NoServer", {"c.jsonl", "{nowhere}"}, 4, "ledger: cannot connect: "},
        LedgerReportRefusal{"NoLedgersTables", {"{ledger} dbname=empty"}, 2, "this database has no ledger's tables"},
        // b.jsonl is station b's log, whose one record the ledger holds too.
        LedgerReportRefusal{"ALogAndItsLedger",
                            {"{ledger}", "c.jsonl", "b.jsonl"},
                            2,
                            "LOG b.jsonl and LEDGER {ledger} hold the same record (bench, port 1-1, "
                            "2026-12-16T10:50:00.000Z): its board would count twice"},
        LedgerReportRefusal{"OneLedgerUnderTwoNames",
                            {"{ledger}", "{ledger} connect_timeout=5"},
                            2,
                            "LEDGER {ledger} connect_timeout=5 and LEDGER {ledger} hold the same record (bench, port "
                            "1-1, 2026-12-16T10:00:10.000Z)"}),
    [](const auto& param) { return std::string(param.param.name); });

// `report` over the logs the station writes: its figures are the logs' own, a log given twice is
// refused, a line that is not a record is named by file and line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include "CliRunner.h"

using namespace pindrel::test;
using ::testing::HasSubstr;
using Json = nlohmann::json;

namespace {

// Two stations' logs: three boards on one (the second fails its compare), two on the other,
// the first killed in the middle of its second record.
struct TwoLogs {
    TwoLogs()
    {
        // The fault is tied to port 1-2, so the boards on 1-1 and 1-3 pass. The serial numbers
        // start at 1000 here and at 2000 in the other log, which keeps the two ranges apart.
        station("a.jsonl", "attach@0:1-1,attach@0:1-2,attach@0:1-3", "stuck@0x800:1-2", "3", "1000");
        station("b.jsonl", "attach@0:1-1,attach@0:1-2", "", "2", "2000");
        std::ofstream(dir.file("b.jsonl"), std::ios::app) << R"({"time":"2026-12-16T18:4)";
    }
    void station(const std::string& log, const std::string& plan, const std::string& fault, const std::string& count,
                 const std::string& start)
    {
        std::vector<std::string> args{"--sim-plan", plan};
        // An empty text means no fault; the option is then left out altogether.
        if (!fault.empty())
            args.insert(args.end(), {"--sim-fault", fault});
        args.insert(args.end(), {"station", kProgram, "--count", count, "--log", log, "--serial-at", "0x2000",
                                 "--serial-start", start});
        const CliRun r = runCli(args, dir.path());
        // Exit code 1 is accepted because the first log is meant to contain a failed board.
        // ASSERT_LE needs a function that returns void, so it could not stand in the constructor,
        // and a failure ends only this call.
        ASSERT_LE(r.exitCode, 1) << r.err;
    }
    TempDir dir;
};

} // namespace

TEST(CliReport, SumsUpTheLogsAsTheyAre)
{
    TwoLogs logs;
    const CliRun r = runCli({"--json", "report", "a.jsonl", "b.jsonl"}, logs.dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The broken record costs a warning only: the exit code stays 0 and the figures come from the
    // five whole records.
    EXPECT_THAT(r.err, HasSubstr("b.jsonl:3: a record cut off as it was written; left out"));
    const Json report = Json::parse(r.out);
    EXPECT_EQ(report["command"], "report");
    EXPECT_EQ(report["cutOff"], Json::array({"b.jsonl:3"}));
    const Json& all = report["all"];
    EXPECT_EQ(all["passed"], 4);
    EXPECT_EQ(all["failed"], 1);
    // 4 passed of 5 boards gives 0.8.
    EXPECT_EQ(all["yield"], 0.8);
    EXPECT_EQ(all["failuresByKind"], Json({{"flash-error", 1}}));
    // The failed board's number is void, the others committed: every number of both runs once.
    const auto numbers = [](const Json& ranges) {
        std::set<std::uint64_t> expanded;
        // A range is a pair of first and last number, both included, so [1000,1000] stands for one
        // number. The set hides repeats, which is why committedTwice is checked separately.
        for (const Json& range : ranges)
            for (auto n = range[0].get<std::uint64_t>(); n <= range[1].get<std::uint64_t>(); ++n)
                expanded.insert(n);
        return expanded;
    };
    const std::set<std::uint64_t> committed = numbers(all["serials"]["committed"]);
    const std::set<std::uint64_t> voided = numbers(all["serials"]["void"]);
    EXPECT_EQ(committed.size(), 4u);
    // Asserted because the only element is dereferenced below.
    ASSERT_EQ(voided.size(), 1u);
    std::set<std::uint64_t> both = committed;
    both.insert(*voided.begin());
    // Four committed numbers and one void one give five only if they do not overlap. Which of 1000
    // to 1002 became void is left open.
    EXPECT_EQ(both, (std::set<std::uint64_t>{1000, 1001, 1002, 2000, 2001}));
    EXPECT_EQ(all["serials"]["committedTwice"], Json::array());
    ASSERT_EQ(report["firmware"].size(), 1u);
    const Json& stations = report["firmware"][0]["stations"];
    ASSERT_EQ(stations.size(), 1u) << "both logs come from this host";
    // Ports are merged by name: 1-1 and 1-2 occur in both logs and 1-3 in one, giving three, not
    // five.
    EXPECT_EQ(stations[0]["ports"].size(), 3u);

    const CliRun table = runCli({"report", "a.jsonl"}, logs.dir.path());
    EXPECT_EQ(table.exitCode, 0) << table.err;
    // Only the first log is given, so 2 of 3 boards give 66.7%.
    EXPECT_THAT(table.out, HasSubstr("all: passed 2, failed 1, yield 66.7%"));
    EXPECT_THAT(table.out, HasSubstr("failures: flash-error 1"));
}

namespace {

struct ReportRefusal {
    const char* name;
    std::vector<std::string> args;
    std::string badLine; // written to bad.jsonl after a record
    int exitCode;
    // Looked for both on standard error and in the JSON object.
    const char* error;
};

} // namespace

class CliReportRefusal : public ::testing::TestWithParam<ReportRefusal> {};

TEST_P(CliReportRefusal, SaysWhatAndWhere)
{
    TwoLogs logs;
    std::ofstream(logs.dir.file("bad.jsonl")) << readText(logs.dir.file("a.jsonl")) << GetParam().badLine << "\n";
    std::vector<std::string> args{"--json", "report"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const CliRun r = runCli(args, logs.dir.path());
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    EXPECT_THAT(r.err, HasSubstr(GetParam().error));
    // With --json a refusal still puts a parsable object on standard output, and its exitCode must
    // agree with that of the process.
    const Json object = Json::parse(r.out);
    EXPECT_THAT(object["error"].get<std::string>(), HasSubstr(GetParam().error));
    EXPECT_EQ(object["exitCode"], GetParam().exitCode);
}

// A wrong command line gives 2, an unusable file 4. The repeated log is spelled differently, so
// comparing the arguments as text would miss it. One bad line is valid JSON without a record's
// fields, the other is no JSON at all.
INSTANTIATE_TEST_SUITE_P(
    Report, CliReportRefusal,
    ::testing::Values(
        ReportRefusal{"OneLogTwice", {"a.jsonl", "b.jsonl", "./a.jsonl"}, "", 2, "./a.jsonl: the same file as a.jsonl"},
        ReportRefusal{"NoLog", {}, "", 2, "LOG is required"},
        ReportRefusal{"Missing", {"a.jsonl", "c.jsonl"}, "", 4, "c.jsonl: cannot be read"},
        ReportRefusal{"NotARecord", {"bad.jsonl"}, R"({"port":"1-1"})", 4, "bad.jsonl:4: not a station record"},
        ReportRefusal{"AHexFile", {"bad.jsonl"}, ":020800000102F3", 4, "bad.jsonl:4: not a station record"}),
    [](const auto& param) { return std::string(param.param.name); });

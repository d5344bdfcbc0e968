// The report over station logs: what a log line must hold, the figures per firmware, station
// and port, and the serial numbers' ranges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/TempDir.h"
#include "jobs/StationReport.h"

using namespace pindrel;
using namespace pindrel::jobs;
using pindrel::test::TempDir;
using ::testing::HasSubstr;

namespace {

// A record as the station writes it; `extra` replaces fields by raw JSON text.
std::string record(const std::string& time, const std::string& host, const std::string& port, const std::string& result,
                   const std::string& serial, double seconds = 2.0, const std::string& sha = "aaaa")
{
    return R"({"bootloaderVersion":2,"bytesWritten":30720,"exchanges":4323,"exitCode":0,"failure":"","file":"/fw/)" +
           sha + R"(.hex","fileSha256":")" + sha + R"(","host":")" + host + R"(","mode":"full","port":")" + port +
           R"(","result":")" + result + R"(","seconds":)" + std::to_string(seconds) + R"(,"serial":)" + serial +
           R"(,"target":"2550","time":")" + time + R"("})";
}

std::string writeLog(TempDir& dir, const std::string& name, const std::string& text)
{
    std::ofstream(dir.file(name), std::ios::binary) << text;
    return dir.file(name);
}

} // namespace

TEST(StationReport, ReadsTimesAsTheLogWritesThemAndNothingElse)
{
    EXPECT_EQ(isoTimeSeconds("1970-01-01T00:00:00.000Z"), 0.0);
    EXPECT_DOUBLE_EQ(isoTimeSeconds("2026-12-16T18:40:12.345Z").value_or(0), 1797446412.345);
    EXPECT_DOUBLE_EQ(isoTimeSeconds("2024-02-29T00:00:01.500Z").value_or(0), 1709164801.5);
    for (const char* bad : {"2026-12-16T18:40:12Z", "2026-02-30T00:00:00.000Z", "2026-12-16T24:00:00.000Z",
                            "2026-12-16 18:40:12.345Z", "2026-12-16T18:40:12.345Z ", ""})
        EXPECT_FALSE(isoTimeSeconds(bad)) << bad;
}

TEST(StationReport, SerialsRunInRangesOfConsecutiveNumbers)
{
    EXPECT_EQ(serialRangesText(serialRanges({1003, 1000, 1001, 1006, 1002, 1008, 1007})), "1000-1003, 1006-1008");
    EXPECT_EQ(serialRangesText(serialRanges({5})), "5");
    EXPECT_EQ(serialRangesText(serialRanges({})), "none");
}

// Two stations, two firmware files: each board counted once at each level, yield and rate from
// the first board's start to the last one's end, failures by kind, serials committed and void.
TEST(StationReport, SumsUpPerFirmwareStationAndPort)
{
    const std::vector<LoggedResult> results = {
        {100, 10, "bench-b", "1-10", "aaaa", "/fw/a.hex", "ok", 1000},
        {110, 10, "bench-b", "1-2", "aaaa", "/fw/a.hex", "removed", 1001},
        {200, 10, "bench-a", "1-1", "aaaa", "/fw/a.hex", "flash-error", std::nullopt},
        {300, 10, "bench-a", "1-1", "aaaa", "/fw/a.hex", "ok", 1002},
        {400, 10, "bench-a", "1-1", "bbbb", "/fw/b.hex", "ok", 1002},
    };
    const std::vector<FirmwareReport> report = reportOf(results);
    ASSERT_EQ(report.size(), 2u);
    const FirmwareReport& a = report[0];
    EXPECT_EQ(a.firmware, "aaaa");
    EXPECT_EQ(a.figures.passed, 2u);
    EXPECT_EQ(a.figures.failed, 2u);
    EXPECT_EQ(a.figures.yield(), 0.5);
    EXPECT_DOUBLE_EQ(a.figures.boardsPerHour().value_or(0), 4 * 3600.0 / (300 - 90));
    EXPECT_EQ(a.figures.failuresByKind, (std::map<std::string, std::size_t>{{"flash-error", 1}, {"removed", 1}}));
    EXPECT_EQ(a.figures.committed, (std::vector<std::uint64_t>{1000, 1002}));
    EXPECT_EQ(a.figures.voided, (std::vector<std::uint64_t>{1001}));
    ASSERT_EQ(a.stations.size(), 2u);
    EXPECT_EQ(a.stations[0].station, "bench-a");
    EXPECT_EQ(a.stations[0].figures.passed + a.stations[0].figures.failed, 2u);
    ASSERT_EQ(a.stations[1].ports.size(), 2u);
    EXPECT_EQ(a.stations[1].ports[0].port, "1-2") << "ports in natural order";
    EXPECT_EQ(a.stations[1].ports[1].port, "1-10");
    EXPECT_TRUE(a.figures.committedTwice().empty());

    // The same number on two passed boards, here under two firmware files, is found over all.
    ReportFigures all;
    for (const LoggedResult& r : results)
        all.add(r);
    EXPECT_EQ(all.committedTwice(), (std::vector<std::uint64_t>{1002}));
    EXPECT_FALSE(ReportFigures{}.yield());
    EXPECT_FALSE(ReportFigures{}.boardsPerHour());
}

struct BadLineCase {
    const char* name;
    std::string line;
    const char* reason;
};

class StationReportBadLine : public ::testing::TestWithParam<BadLineCase> {};

// A line that is not a record stops the report, named by file and line: a figure built on a
// half-read log would be a wrong one.
TEST_P(StationReportBadLine, IsRefusedByFileAndLine)
{
    TempDir dir;
    const std::string good = record("2026-12-16T18:40:12.345Z", "b", "1-1", "ok", "7");
    const std::string path = writeLog(dir, "line.jsonl", good + "\n" + GetParam().line + "\n" + good + "\n");
    try {
        readStationLog(path);
        FAIL() << "accepted";
    } catch (const StationLogError& e) {
        EXPECT_THAT(e.what(), HasSubstr(path + ":2: not a station record"));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().reason));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StationReportBadLine,
    ::testing::Values(BadLineCase{"NotJson", "blink.hex", "parse error"}, BadLineCase{"Blank", "", "parse error"},
                      BadLineCase{"TextAfterTheRecord", R"({"time":1}x)", "parse error"},
                      BadLineCase{"NotAnObject", "[1,2]", "not a JSON object"},
                      BadLineCase{"NoResult", R"({"time":"2026-12-16T18:40:12.345Z","seconds":1})", "no \"host\""},
                      BadLineCase{"BadTime", record("yesterday", "b", "1-1", "ok", "7"),
                                  "\"time\" is not a UTC time: yesterday"},
                      BadLineCase{"NegativeSeconds", record("2026-12-16T18:40:12.345Z", "b", "1-1", "ok", "7", -1),
                                  "\"seconds\" is negative"},
                      BadLineCase{"SerialAsText", record("2026-12-16T18:40:12.345Z", "b", "1-1", "ok", "\"7\""),
                                  "\"serial\" is not a whole number"},
                      BadLineCase{"NegativeSerial", record("2026-12-16T18:40:12.345Z", "b", "1-1", "ok", "-7"),
                                  "\"serial\" is not a whole number"}),
    [](const auto& param) { return std::string(param.param.name); });

// Records cut off as they were written (a kill; the station starts again on a line of its own):
// left out and named, the records around them counted.
TEST(StationReport, LeavesOutRecordsCutOff)
{
    TempDir dir;
    const std::string good = record("2026-12-16T18:40:12.345Z", "b", "1-1", "ok", "null");
    const std::string path =
        writeLog(dir, "line.jsonl", good + "\n" + good.substr(0, 40) + "\n" + good + "\n" + good.substr(0, 70));
    const StationLog log = readStationLog(path);
    EXPECT_EQ(log.results.size(), 2u);
    EXPECT_EQ(log.cutOff, (std::vector<std::string>{path + ":2", path + ":4"}));
    EXPECT_FALSE(log.results[0].serial);

    const StationLog whole = readStationLog(writeLog(dir, "whole.jsonl", good + "\n"));
    EXPECT_EQ(whole.results.size(), 1u);
    EXPECT_TRUE(whole.cutOff.empty());
    EXPECT_THROW(readStationLog(dir.file("missing.jsonl")), StationLogError);
}

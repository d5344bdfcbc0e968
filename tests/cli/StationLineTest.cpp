// The station window's line, read by the tool's parser: the same options and refusals, FILE
// optional, and nothing the window cannot show.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/StationLine.h"

namespace pindrel::cli {
namespace {

// One argument list with its expected outcome; name becomes part of the test's name, so it must be
// unique and hold only letters, digits or underscores.
struct LineCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* file;
    const char* error; // empty: accepted
};

class StationLineRead : public ::testing::TestWithParam<LineCase> {};

TEST_P(StationLineRead, TakesTheToolsOptions)
{
    const LineCase& c = GetParam();
    // A refused line comes back as text in error, so an accepted one is recognised by that text
    // being empty.
    const StationLine line = parseStationLine(c.arguments);
    EXPECT_EQ(line.error, c.error);
    // The file is compared only for accepted lines; the empty file in the refused cases is a
    // filler and claims nothing about the result.
    if (line.error.empty()) {
        EXPECT_EQ(line.file, c.file);
    }
}

// The bad count is refused with the same words whether or not a file is given, so leaving out the
// file does not skip the checks on the other options.
INSTANTIATE_TEST_SUITE_P(
    Station, StationLineRead,
    ::testing::Values(
        LineCase{"NoFile", {}, "", ""}, LineCase{"NoFileButALog", {"--log", "a.jsonl"}, "", ""},
        LineCase{"AFile", {"fw.hex", "--count", "3"}, "fw.hex", ""},
        LineCase{"CountZero", {"fw.hex", "--count", "0"}, "", "station: --count: '0' is not a whole number from 1"},
        LineCase{"NoFileAndCountZero", {"--count", "0"}, "", "station: --count: '0' is not a whole number from 1"},
        LineCase{"SerialWithoutStart",
                 {"fw.hex", "--serial-at", "0x2000"},
                 "",
                 "station: --serial-at requires --serial-start"},
        LineCase{"Json", {"fw.hex", "--json"}, "", "--json: the station window does not take it"},
        LineCase{"TwoFiles", {"a.hex", "b.hex"}, "", "station: unexpected argument b.hex"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(StationLine, TheSimulationIsTheTools)
{
    // The comma separates the plan's steps, so this text holds two: one for port 1-1 and one for
    // 1-2. The plan option is enough to set simulation, which stays unset for a plain file.
    const StationLine line = parseStationLine({"fw.hex", "--sim-plan", "attach@0.5:1-1,attach@1:1-2"});
    ASSERT_TRUE(line.simulation);
    EXPECT_EQ(line.simulation->plan.size(), 2u);
    EXPECT_FALSE(parseStationLine({"fw.hex"}).simulation);
}

} // namespace
} // namespace pindrel::cli

// A reset that fails says which way: the command never reached the device, or it was sent
// and the device gave no reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CliRunner.h"

using namespace pindrel::test;
using ::testing::HasSubstr;

namespace {

struct ResetCase {
    const char* name;
    friend void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> faults; // exchange 1 is the detection, 2 the reset
    int exitCode;
    const char* line; // the log's last line, and without its "## " the error line
};

class CliReset : public ::testing::TestWithParam<ResetCase> {};

} // namespace

TEST_P(CliReset, SaysWhetherTheCommandWasSent)
{
    TempDir dir;
    const ResetCase& c = GetParam();
    std::vector<std::string> args{"--simulate"};
    for (const std::string& f : c.faults)
        args.insert(args.end(), {"--sim-fault", f});
    args.push_back("reset");
    const CliRun r = runCli(args, dir.path());

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string("\n \n") + c.line + "\n"));
    const std::string line(c.line);
    if (line.starts_with("## "))
        EXPECT_THAT(r.err, HasSubstr("pindrel-cli: error: 1:2: " + line.substr(3) + "\n"));
    else
        EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliReset,
    ::testing::Values(
        ResetCase{"Arrives", {}, 0, "finished"},
        ResetCase{"Unplugged", {"unplug@2"}, 5, "## the reset command did not reach the device, error code 2"},
        ResetCase{"WriteFails", {"write-fail@2"}, 5, "## the reset command did not reach the device, error code 31"},
        ResetCase{"NoReply", {"timeout@2"}, 5, "## the reset command was sent but got no reply, error code 121"}),
    [](const auto& param) { return std::string(param.param.name); });

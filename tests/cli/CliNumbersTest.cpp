// The numbers of the command line: a decimal number in the option's documented range, or a
// usage error (exit 2) naming the option and the range; never an exception out of the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/CommandLine.h"

using namespace pindrel;
using namespace pindrel::cli;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The first argument has to be the option under test, as both its value and its name in the error
// are looked up through it; others, such as --simulate=2455, come after. reason is null when a
// value is expected.
struct NumberCase {
    const char* name;
    friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args; // before the command, `detect`
    std::optional<double> value;   // what the option holds; none: a usage error
    const char* reason;            // part of that error
};

// The value each kind of option ends up as.
double valueOf(const NumberCase& c, const CliOptions& o)
{
    const std::string& option = c.args.front();
    // --wait carries its value in the same word, after an equals sign, so only its beginning can
    // be compared. The other options have theirs in the next argument.
    if (option.starts_with("--wait"))
        return *o.waitSeconds;
    if (option == "--sim-attach-after")
        return o.simAttachAfter;
    if (option == "--sim-devices")
        return static_cast<double>(o.simDevices);
    if (option == "--sim-plan")
        return o.simPlan.at(0).seconds;
    // Whatever is left is taken as --sim-fault, so a new kind of option needs its own branch
    // above. If the parser kept no fault, at(0) throws and the test fails.
    const SimFault& fault = o.simFaults.at(0);
    // A stuck byte has its address in value, the other kinds their count in exchange: stuck@0x7FFF
    // gives 32767 and unplug@4294967295 gives 4294967295, which a double holds exactly.
    return fault.kind == SimFault::Kind::StuckByte ? fault.value : fault.exchange;
}

// Always simulated, so that a number let through by mistake ends the run soon instead of
// waiting on USB.
std::vector<const char*> argvOf(const std::vector<std::string>& args)
{
    // The pointers lead into the caller's strings, so args must outlive the returned list.
    std::vector<const char*> argv{"pindrel-cli"};
    bool simulated = false;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
        // A case that already has an option beginning with --sim gets no extra --simulate, so a
        // chip chosen with --simulate=2455 stays the only choice on the line.
        simulated = simulated || a.starts_with("--sim");
    }
    if (!simulated)
        argv.push_back("--simulate");
    argv.push_back("detect");
    return argv;
}

// The tool in this process, its two streams caught in files.
struct Caught {
    int exitCode;
    std::string out;
    std::string err;
};

Caught run(const std::vector<std::string>& args)
{
    const auto argv = argvOf(args);
    // A tmpfile is removed when it is closed, so the test leaves nothing behind.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code = runCli(static_cast<int>(argv.size()), argv.data(), out, err);
    // The stream was just written, so it must be rewound before it can be read. The lambda also
    // closes it, so it may be called only once for each stream.
    const auto text = [](std::FILE* f) {
        std::string s;
        std::rewind(f);
        // c is an int so that EOF stays distinct from a byte 0xFF.
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += static_cast<char>(c);
        std::fclose(f);
        return s;
    };
    return {code, text(out), text(err)};
}

class CliNumbers : public ::testing::TestWithParam<NumberCase> {};

constexpr const char* kSeconds = "is not a number of seconds from 0 to 3600";
constexpr const char* kDevices = "is not a whole number from 0 to 127";

} // namespace

TEST_P(CliNumbers, AreInTheirRangeOrAUsageError)
{
    const NumberCase& c = GetParam();
    // Accepted values are only parsed and the tool is not run, so WaitTheHour does not wait for an
    // hour.
    if (c.value) {
        const auto argv = argvOf(c.args);
        const CliOptions o = parseCommandLine(static_cast<int>(argv.size()), argv.data()).options;
        EXPECT_DOUBLE_EQ(valueOf(c, o), *c.value);
        return;
    }
    const Caught r = run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // "--wait=1e10" becomes "--wait". Without an equals sign find gives npos and the whole word is
    // kept.
    const std::string option = c.args.front().substr(0, c.args.front().find('='));
    EXPECT_THAT(r.err, StartsWith("pindrel-cli: error: " + option + ": "));
    EXPECT_THAT(r.err, HasSubstr(c.reason));
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// 1e-400 lies below the smallest double and counts as 0, while 1e400 is above the largest and is
// refused. A device count must be plain digits: 1e2 is an error although 100 is in range.
// 4294967295 is the largest 32-bit number, so one more is a bad number, while 0 has an error of
// its own. A stuck address may be decimal: 24575 is 0x5FFF, the last one of the 2455. There the
// chip follows the fault, so the range can only be settled once the whole line is read.
INSTANTIATE_TEST_SUITE_P(
    Options, CliNumbers,
    ::testing::Values(
        NumberCase{"WaitTooSmallForADoubleIsZero", {"--wait=1e-400"}, 0, nullptr},
        NumberCase{"WaitTooLong", {"--wait=1e10"}, std::nullopt, kSeconds},
        NumberCase{"WaitPastTheHour", {"--wait=3600.5"}, std::nullopt, kSeconds},
        NumberCase{"WaitPastADouble", {"--wait=1e400"}, std::nullopt, kSeconds},
        NumberCase{"WaitNan", {"--wait=nan"}, std::nullopt, kSeconds},
        NumberCase{"WaitInf", {"--wait=inf"}, std::nullopt, kSeconds},
        NumberCase{"WaitNegative", {"--wait=-1"}, std::nullopt, kSeconds},
        NumberCase{"WaitWord", {"--wait=abc"}, std::nullopt, kSeconds},
        NumberCase{"WaitTrailingLetter", {"--wait=1x"}, std::nullopt, kSeconds},
        NumberCase{"WaitHexadecimal", {"--wait=0x10"}, std::nullopt, kSeconds},
        NumberCase{"WaitEmpty", {"--wait="}, std::nullopt, kSeconds},
        NumberCase{"WaitDefault", {"--wait"}, 30, nullptr}, NumberCase{"WaitZero", {"--wait=0"}, 0, nullptr},
        NumberCase{"WaitFraction", {"--wait=.5"}, 0.5, nullptr},
        NumberCase{"WaitExponent", {"--wait=1.5e2"}, 150, nullptr},
        NumberCase{"WaitTheHour", {"--wait=3600"}, 3600, nullptr},
        NumberCase{"AttachTooSmallForADoubleIsZero", {"--sim-attach-after", "1e-400"}, 0, nullptr},
        NumberCase{"AttachTooLate", {"--sim-attach-after", "1e10"}, std::nullopt, kSeconds},
        NumberCase{"AttachNan", {"--sim-attach-after", "nan"}, std::nullopt, kSeconds},
        NumberCase{"AttachInf", {"--sim-attach-after", "inf"}, std::nullopt, kSeconds},
        NumberCase{"AttachNegative", {"--sim-attach-after", "-1"}, std::nullopt, kSeconds},
        NumberCase{"AttachWord", {"--sim-attach-after", "abc"}, std::nullopt, kSeconds},
        NumberCase{"AttachTrailingLetter", {"--sim-attach-after", "1x"}, std::nullopt, kSeconds},
        NumberCase{"AttachEmpty", {"--sim-attach-after", ""}, std::nullopt, kSeconds},
        NumberCase{"AttachFraction", {"--sim-attach-after", "0.25"}, 0.25, nullptr},
        // One rule for every option that takes seconds: a minus sign is refused even on 0, and a
        // number too small for a double is 0.
        NumberCase{"WaitMinusZero", {"--wait=-0"}, std::nullopt, kSeconds},
        NumberCase{"AttachMinusZero", {"--sim-attach-after", "-0"}, std::nullopt, kSeconds},
        NumberCase{"PlanMinusZero", {"--sim-plan", "attach@-0:1-1"}, std::nullopt, kSeconds},
        NumberCase{"PlanTooSmallForADoubleIsZero", {"--sim-plan", "attach@1e-400:1-1"}, 0, nullptr},
        NumberCase{"PlanExponent", {"--sim-plan", "attach@1.5e1:1-1"}, 15, nullptr},
        NumberCase{"PlanFraction", {"--sim-plan", "attach@.5:1-1"}, 0.5, nullptr},
        NumberCase{"PlanPastTheHour", {"--sim-plan", "attach@3600.5:1-1"}, std::nullopt, kSeconds},
        NumberCase{"DevicesNone", {"--sim-devices", "0"}, 0, nullptr},
        NumberCase{"DevicesMost", {"--sim-devices", "127"}, 127, nullptr},
        NumberCase{"DevicesTooMany", {"--sim-devices", "128"}, std::nullopt, kDevices},
        NumberCase{"DevicesHuge", {"--sim-devices", "99999999999999999999"}, std::nullopt, kDevices},
        NumberCase{"DevicesNegative", {"--sim-devices", "-1"}, std::nullopt, kDevices},
        NumberCase{"DevicesFraction", {"--sim-devices", "1.5"}, std::nullopt, kDevices},
        NumberCase{"DevicesExponent", {"--sim-devices", "1e2"}, std::nullopt, kDevices},
        NumberCase{"DevicesNan", {"--sim-devices", "nan"}, std::nullopt, kDevices},
        NumberCase{"DevicesHexadecimal", {"--sim-devices", "0x10"}, std::nullopt, kDevices},
        NumberCase{"DevicesEmpty", {"--sim-devices", ""}, std::nullopt, kDevices},
        NumberCase{"FaultAtTheLastExchange", {"--sim-fault", "unplug@4294967295"}, 4294967295.0, nullptr},
        NumberCase{"FaultPastTheLastExchange", {"--sim-fault", "unplug@4294967296"}, std::nullopt, "bad number"},
        NumberCase{"FaultAtExchangeZero", {"--sim-fault", "timeout@0"}, std::nullopt, "count from 1"},
        NumberCase{"FaultAtAFraction", {"--sim-fault", "timeout@1.5"}, std::nullopt, "bad number"},
        NumberCase{"StuckAtTheTop", {"--sim-fault", "stuck@0x7FFF"}, 0x7FFF, nullptr},
        NumberCase{"StuckPastTheTop", {"--sim-fault", "stuck@0x8000"}, std::nullopt, "0x0000 to 0x7FFF"},
        NumberCase{"StuckPastTheSmallerChip",
                   {"--sim-fault", "stuck@0x6000", "--simulate=2455"},
                   std::nullopt,
                   "0x0000 to 0x5FFF"},
        NumberCase{
            "StuckAtTheTopOfTheSmallerChip", {"--sim-fault", "stuck@24575", "--simulate=2455"}, 0x5FFF, nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

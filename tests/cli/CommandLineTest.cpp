/*
 * Feeds argument lists to parseCommandLine and checks the options, the early exit text or the
 * UsageError that comes back. The parse helper supplies the program name, so each case lists only
 * what follows it. Chips are expected by their position in kTargets, so reordering that table
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include "cli/CommandLine.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace pindrel::cli;

namespace {

ParsedCommandLine parse(std::vector<const char*> args)
{
    // The list is taken by value so that this insert leaves the caller's case untouched. No null
    // pointer follows the last argument, so the count is the only end the parser is given.
    args.insert(args.begin(), "pindrel-cli");
    return parseCommandLine(static_cast<int>(args.size()), args.data());
}

} // namespace

TEST(CommandLine, GlobalOptionsMayStandOnEitherSideOfTheCommand)
{
    // Only --simulate and --all change sides here; --target follows the command in both lists.
    for (const auto& args : {std::vector<const char*>{"--simulate", "--all", "flash", "fw.hex", "--target", "2455"},
                             std::vector<const char*>{"flash", "fw.hex", "--all", "--target", "2455", "--simulate"}}) {
        const CliOptions o = parse(args).options;
        EXPECT_TRUE(o.is("flash"));
        EXPECT_EQ(o.file, "fw.hex");
        // This compares addresses, so targetChip has to point into kTargets itself; a copy of the
        // same entry would fail.
        EXPECT_EQ(o.targetChip, &kTargets[1]);
        EXPECT_TRUE(o.simulate);
        EXPECT_TRUE(o.all);
    }
}

TEST(CommandLine, DefaultsAreTheWindowsOwn)
{
    const CliOptions o = parse({"verify", "fw.hex"}).options;
    EXPECT_EQ(o.targetChip, &kTargets[0]) << "PIC18F2550 / 4555 is the window's default item";
    EXPECT_FALSE(o.simulate);
    // An empty optional means no device was named, which stays distinct from naming index 0.
    EXPECT_FALSE(o.device.has_value());
    EXPECT_FALSE(o.all);
    EXPECT_FALSE(o.verbose);
}

TEST(CommandLine, AnySimulationOptionMeansTheSimulatedBootloader)
{
    struct Case {
        std::vector<const char*> args;
        std::size_t simTarget;
        std::size_t devices;
    };
    // A chip for the simulation is attached with an equals sign: --simulate=2455 selects
    // kTargets[1], while the bare option leaves entry 0. Zero devices still counts as simulating,
    // so the device count cannot stand in for the simulate flag.
    for (const Case& c :
         {Case{{"--simulate", "detect"}, 0, 1}, Case{{"--simulate=2455", "detect"}, 1, 1},
          Case{{"--sim-devices", "0", "detect"}, 0, 0}, Case{{"--sim-devices", "4", "detect"}, 0, 4},
          Case{{"--sim-memory", "m.hex", "detect"}, 0, 1}, Case{{"--sim-fault", "bad-version", "detect"}, 0, 1}}) {
        const CliOptions o = parse(c.args).options;
        EXPECT_TRUE(o.simulate) << c.args.front();
        EXPECT_EQ(o.simChip, &kTargets.at(c.simTarget)) << c.args.front();
        EXPECT_EQ(o.simDevices, c.devices) << c.args.front();
    }
}

TEST(CommandLine, FaultsRepeatInTheirOrder)
{
    const CliOptions o = parse({"--sim-fault", "timeout@7", "--sim-fault", "stuck@0x900", "flash", "a.hex"}).options;
    // Stops the test here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(o.simFaults.size(), 2u);
    EXPECT_EQ(o.simFaults[0].kind, SimFault::Kind::Timeout);
    EXPECT_EQ(o.simFaults[0].exchange, 7u);
    EXPECT_EQ(o.simFaults[1].kind, SimFault::Kind::StuckByte);
    EXPECT_EQ(o.simFaults[1].value, 0x900u);
    EXPECT_TRUE(o.is("flash")) << "a fault does not swallow the command";
}

TEST(CommandLine, HelpAndVersionEndEarlyWithTheirText)
{
    EXPECT_NE(parse({"--help"}).earlyExitText->find("Exit codes:"), std::string::npos);
    EXPECT_NE(parse({"flash", "--help"}).earlyExitText->find("--target"), std::string::npos);
    // The text is compared whole, newline included, so a new version number has to be changed here
    // too.
    EXPECT_EQ(*parse({"--version"}).earlyExitText, "pindrel-cli 2.0.0\n");
}

TEST(CommandLine, DeviceTakesAnIndexOrBusAndAddress)
{
    // The device stays text as typed; an index, bus:address and a dashed port path all go through
    // the same field.
    EXPECT_EQ(parse({"--device", "2", "detect"}).options.device, "2");
    EXPECT_EQ(parse({"--device", "3:17", "detect"}).options.device, "3:17");
    EXPECT_EQ(parse({"--device", "3-1.4", "detect"}).options.device, "3-1.4");
    EXPECT_THROW(parse({"--device", "3:", "detect"}), UsageError);
    // Each of these breaks the dashed form in one place: nothing after the dash, an empty step
    // between dots, no bus in front, or a colon mixed in.
    for (const char* bad : {"3-", "3-1.", "3-.1", "-1.2", "3-1..2", "3-1:2"})
        EXPECT_THROW(parse({"--device", bad, "detect"}), UsageError) << bad;
    EXPECT_THROW(parse({"--device", "-1", "detect"}), UsageError);
}

TEST(CommandLine, SimTimingPicksTheModelAndImpliesSimulation)
{
    EXPECT_EQ(parse({"detect"}).options.simTiming, SimTiming::Mode::Off);
    const CliOptions o = parse({"--sim-timing", "realtime", "detect"}).options;
    EXPECT_EQ(o.simTiming, SimTiming::Mode::RealTime);
    EXPECT_TRUE(o.simulate);
    EXPECT_EQ(parse({"--sim-timing=virtual", "detect"}).options.simTiming, SimTiming::Mode::Virtual);
    EXPECT_THROW(parse({"--sim-timing", "fast", "detect"}), UsageError);
}

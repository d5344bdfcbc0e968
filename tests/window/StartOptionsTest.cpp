/*
 * Checks how command-line arguments become StartOptions and what is answered before a window
 * opens. Most tests are tables: each row's arguments go through parseStartOptions and the result
 * is compared field by field, an empty error meaning acceptance. Accepted options also go on to
 * simulatedBench, and the last test hands its results to answerBeforeWindow and captures what that
 * prints. The help text is checked for its wording and its column layout.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "window/StartOptions.h"
#include "wire/Targets.h"

using namespace pindrel;

namespace {

using Args = std::vector<std::string>;
const auto kUsb = StartOptions::Backend::Usb;
const auto kSim = StartOptions::Backend::Simulated;

struct Accepted {
    // Labels failures here because the first row has no arguments, so arguments.front() would have
    // nothing to return.
    const char* name;
    Args arguments;
    StartOptions::Backend backend;
    // 0 stands both for USB and for a bench with no board attached; backend tells the two apart.
    std::uint32_t flash;
    std::string uploadFile;
    std::string file;
};

TEST(StartOptions, Accepted)
{
    const Accepted cases[] = {
        {"usb", {}, kUsb, 0, "", ""},
        {"simulate alone", {"--simulate"}, kSim, kTargets[0].flashSize, "", ""},
        {"2455", {"--simulate=2455"}, kSim, kTargets[1].flashSize, "", ""},
        {"none attached", {"--simulate=none"}, kSim, 0, "", ""},
        {"upload file", {"--simulate", "--upload-file", "fw.hex"}, kSim, kTargets[0].flashSize, "fw.hex", ""},
        {"upload file with '='", {"--upload-file=fw.hex"}, kUsb, 0, "fw.hex", ""},
        {"file", {"fw.hex"}, kUsb, 0, "", "fw.hex"},
        {"file after bare simulate", {"--simulate", "/tmp/fw.hex"}, kSim, kTargets[0].flashSize, "", "/tmp/fw.hex"},
        {"file named like a model", {"--simulate=2455", "./2455"}, kSim, kTargets[1].flashSize, "", "./2455"},
        {"model name after '--'", {"--simulate", "--", "2455"}, kSim, kTargets[0].flashSize, "", "2455"},
        {"file and upload file", {"--upload-file", "a.hex", "b.hex"}, kUsb, 0, "a.hex", "b.hex"},
        {"the last model counts", {"--simulate=2455", "--simulate=none"}, kSim, 0, "", ""},
    };
    for (const Accepted& c : cases) {
        const StartOptions options = parseStartOptions(c.arguments);
        EXPECT_EQ(options.error, "") << c.name;
        EXPECT_EQ(options.backend, c.backend) << c.name;
        const auto bench = simulatedBench(options);
        EXPECT_EQ(bench.has_value(), c.backend == kSim) << c.name;
        if (bench) {
            // --simulate=none still gives a bench, only with 0 boards; a nonzero flash size must
            // come with exactly 1.
            EXPECT_EQ(bench->boards, c.flash != 0 ? 1u : 0u) << c.name;
        }
        EXPECT_EQ(options.simulatedFlash, c.flash) << c.name;
        EXPECT_EQ(options.uploadFile, c.uploadFile) << c.name;
        EXPECT_EQ(options.file, c.file) << c.name;
    }
}

// Each refusal says what was wrong; where the two windows once differed, the stricter rule holds.
TEST(StartOptions, RefusedWithWhatWasWrong)
{
    // Some rows hold two mistakes and fix which one is reported: the surplus argument b wins over
    // the bad model 4550, the value given to --help over the unknown --fast, and an unknown option
    // over the help asked for by -h. Letters after a single dash are not bundled, so -hv is one
    // unknown name.
    const std::pair<Args, std::string> cases[] = {
        {{"--simulate", "2455"},
         "--simulate takes its model after '=': --simulate=2455 (for a file of that name, write ./2455)."},
        {{"--simulate", "none"},
         "--simulate takes its model after '=': --simulate=none (for a file of that name, write ./none)."},
        {{"--simulate", "2455", "--simulate=2550"},
         "--simulate takes its model after '=': --simulate=2455 (for a file of that name, write ./2455)."},
        {{"--simulate=4550"}, "--simulate takes 2550, 2455 or none, not '4550'."},
        {{"--simulate="}, "--simulate takes 2550, 2455 or none, not ''."},
        {{"a.hex", "b.hex"}, "Unexpected argument 'b.hex'."},
        {{"--simulate=4550", "a", "b"}, "Unexpected argument 'b'."},
        {{"--fast"}, "Unknown option 'fast'."},
        {{"--fast", "-x"}, "Unknown options: fast, x."},
        {{"-hv"}, "Unknown option 'hv'."},
        {{"-simulate"}, "Unknown option 'simulate'."},
        {{"-h", "--fast"}, "Unknown option 'fast'."},
        {{"--fast", "--help=x"}, "Unexpected value after '--help'."},
        {{"--version=1"}, "Unexpected value after '--version'."},
        {{"--upload-file"}, "Missing value after '--upload-file'."},
        {{"-h", "a", "b"}, "Unexpected argument 'b'."},
    };
    for (const auto& [arguments, error] : cases) {
        const StartOptions options = parseStartOptions(arguments);
        EXPECT_EQ(options.error, error) << arguments.front();
        // A refusal leaves no file set, even where a.hex was fine until b.hex followed it.
        EXPECT_EQ(options.file, "") << arguments.front();
    }
}

TEST(StartOptions, HelpAndVersion)
{
    // The inner pair is help, then version; neither cancels the other, so --version with -h sets
    // both.
    const std::pair<Args, std::pair<bool, bool>> cases[] = {
        {{"-h"}, {true, false}},        {{"--help"}, {true, false}},         {{"-v"}, {false, true}},
        {{"--version"}, {false, true}}, {{"--version", "-h"}, {true, true}}, {{"fw.hex"}, {false, false}},
        {{"-?"}, {true, false}},        {{"--help-all"}, {true, false}},
    };
    for (const auto& [arguments, asked] : cases) {
        const StartOptions options = parseStartOptions(arguments);
        EXPECT_EQ(options.error, "") << arguments.front();
        EXPECT_EQ(options.showHelp, asked.first) << arguments.front();
        EXPECT_EQ(options.showVersion, asked.second) << arguments.front();
    }
}

TEST(StartOptions, HelpNamesEveryOptionInItsColumns)
{
    const std::string help = startOptionsHelp("pindrel");
    EXPECT_TRUE(help.starts_with("Usage: pindrel [options] [FILE]\n")) << help;
    for (const char* part : {"--upload-file", "Testing and automation aid", "--simulate[=2550|2455|none]",
                             "a PIC18F2455, or none attached", "-v, --version", "\nArguments:\n  FILE "})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // Past the first two lines: each line fits 79 columns, and descriptions start at column 31.
    std::istringstream lines(help);
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i) {
        if (i < 2 || line.empty() || line.ends_with(':'))
            continue;
        EXPECT_LE(line.size(), 79u) << line;
        // Indexes count from 0, so line[30] is the last gap and line[31] the description's first
        // character. The size test comes first so that a shorter line fails without being read
        // past its end.
        EXPECT_TRUE(line.size() > 31 && line[30] == ' ' && line[31] != ' ') << line;
    }
}

// The entries' answer before a window: where it goes and the exit code.
TEST(StartOptions, AnswerBeforeWindow)
{
    struct Case {
        Args arguments;
        // Empty when there is nothing to answer and the start goes on to the window.
        std::optional<int> exitCode;
        std::string out;
        std::string error;
    };
    // The program is passed as pindrel.exe, yet the error and version rows expect plain pindrel. A
    // refusal gives 2 and writes to stderr, even beside --help.
    const Case cases[] = {
        {{"--fast"}, 2, "", "pindrel: Unknown option 'fast'.\nTry 'pindrel --help'.\n"},
        {{"--help", "--fast"}, 2, "", "pindrel: Unknown option 'fast'.\nTry 'pindrel --help'.\n"},
        {{"--help"}, 0, startOptionsHelp("pindrel.exe"), ""},
        {{"--version"}, 0, "pindrel 2.0.0\n", ""},
        {{"--simulate", "fw.hex"}, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const std::optional<int> exitCode = answerBeforeWindow(parseStartOptions(c.arguments), "pindrel.exe", "2.0.0");
        // Taken before the first check, since GoogleTest prints failures to stdout and a capture
        // still running would swallow them.
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error) << c.arguments.front();
        EXPECT_EQ(out, c.out) << c.arguments.front();
        EXPECT_EQ(exitCode, c.exitCode) << c.arguments.front();
    }
}

} // namespace

#include "cli/StationLine.h"

#include <csignal>
#include <cstdio>

#include "cli/Backend.h"
#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/Interrupt.h"

namespace pindrel::cli {

namespace {

constexpr std::string_view kToolUsage = "pindrel-cli station";
constexpr std::string_view kWindowUsage = "pindrel --station";

// The tool's help for its station, in the window's words where it names the program.
std::string windowHelp(std::string text)
{
    for (auto at = text.find(kToolUsage); at != std::string::npos; at = text.find(kToolUsage, at))
        text.replace(at, kToolUsage.size(), kWindowUsage);
    return text;
}

// Options of the tool that mean nothing in a window.
std::string consoleOnly(const CliOptions& o)
{
    if (o.json)
        return "--json";
    if (o.quiet)
        return "--quiet";
    if (o.verbose)
        return "--verbose";
    if (o.waitSeconds)
        return "--wait";
    return {};
}

// The tool's parser on the line as `pindrel-cli station ARGUMENTS`.
ParsedCommandLine parseAsTool(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv{"pindrel-cli", "station"};
    for (const std::string& a : arguments)
        argv.push_back(a.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// The tool needs its FILE; the window does not, and asks for it. A line without one is read
// again with an empty FILE after everything else.
ParsedCommandLine parseWithOptionalFile(const std::vector<std::string>& arguments)
{
    try {
        return parseAsTool(arguments);
    } catch (const UsageError& e) {
        if (std::string_view(e.what()).find("FILE is required") == std::string_view::npos)
            throw;
    }
    std::vector<std::string> withEmptyFile = arguments;
    withEmptyFile.insert(withEmptyFile.end(), {"--", ""});
    return parseAsTool(withEmptyFile);
}

} // namespace

StationLine parseStationLine(const std::vector<std::string>& arguments)
{
    StationLine line;
    try {
        ParsedCommandLine parsed = parseWithOptionalFile(arguments);
        if (parsed.earlyExitText) {
            line.earlyExitText = windowHelp(*parsed.earlyExitText);
            return line;
        }
        const CliOptions& o = parsed.options;
        if (const std::string option = consoleOnly(o); !option.empty()) {
            line.error = option + ": the station window does not take it";
            return line;
        }
        line.file = o.file;
        line.request = stationRequest(o);
        if (o.simulate)
            line.simulation = simBenchSettings(o);
    } catch (const UsageError& e) {
        line.error = e.what();
    }
    return line;
}

std::unique_ptr<Backend> openStationBackend(const StationLine& line)
{
    if (line.simulation)
        return openSimulatedBackend(*line.simulation);
    return openRealBackend(usbBackendRows(), "pindrel");
}

int stationRecordCode(StationOutcome outcome)
{
    return stationExitCode(outcome, exitCodeForSignal(SIGINT));
}

int refuseStationLine(const std::string& text, int code)
{
    std::fprintf(stderr, "pindrel: %s\n", text.c_str());
    if (code == static_cast<int>(ExitCode::Usage))
        std::fputs("Try 'pindrel --station --help'.\n", stderr);
    return code;
}

} // namespace pindrel::cli

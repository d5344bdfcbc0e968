#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/sim/SimBench.h"
#include "jobs/StationRun.h"

namespace pindrel::cli {

class Backend;
struct CliOptions;

// The settings `pindrel-cli station` takes, for the station window, which takes the same options
// and refuses them in the same words.
struct StationLine {
    std::string file;
    jobs::StationRequest request;
    std::optional<SimBenchSettings> simulation; // none: the real bus
    std::string error;                          // the line cannot be run: why
    std::optional<std::string> earlyExitText;   // --help, --version: print it and leave
};

// arguments: the window's, without the program name and without --station.
StationLine parseStationLine(const std::vector<std::string>& arguments);

// What both station windows do with their line before the window opens.
// The bus it asks for, as the tool opens it; throws UsageError (a --sim-memory clash),
// NoUsbBackendError, and what the simulated memory files throw.
std::unique_ptr<Backend> openStationBackend(const StationLine& line);
// The code each record carries for its outcome, as the tool's; "Stop now" ends a board as the
// tool's second Ctrl-C does.
int stationRecordCode(StationOutcome outcome);
// "pindrel: TEXT" on standard error, with where the help is for a usage error; returns code.
int refuseStationLine(const std::string& text, int code);

// The station's settings its options give; defined with the command, which owns them.
jobs::StationRequest stationRequest(const CliOptions& options);

} // namespace pindrel::cli

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device/sim/SimBench.h"
#include "jobs/StationRun.h"

namespace pindrel::cli {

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

// The station's settings its options give; defined with the command, which owns them.
jobs::StationRequest stationRequest(const CliOptions& options);

} // namespace pindrel::cli

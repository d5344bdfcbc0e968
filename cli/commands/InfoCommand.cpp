/*
 * Loads a hex file without touching a device and prints which addresses it fills, region by
 * region. A load problem ends the command early through the common error report. Otherwise the
 * same region list feeds both the console lines and, when JSON output is on, the record, so the
 * two agree.
 */
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>

#include "cli/CliCommand.h"
#include "cli/CommandLine.h"
#include "cli/FirmwareRun.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "image/Regions.h"

namespace pindrel::cli {

namespace {

std::string rangeLine(std::string_view name, const AddressRange& r)
{
    char text[80];
    // The name is a view that need not end in a null character, so its length is passed along. It
    // is padded to 8 columns to line up the addresses.
    std::snprintf(text, sizeof text, "%-8.*s0x%06X-0x%06X  %u byte%s", static_cast<int>(name.size()), name.data(),
                  r.first, r.last, r.size(), r.size() == 1 ? "" : "s");
    return text;
}

void printRegions(Console& console, const std::vector<RegionRanges>& regions)
{
    for (const RegionRanges& region : regions) {
        // A region without data still gets a line, saying "none".
        if (region.ranges.empty()) {
            char text[32];
            std::snprintf(text, sizeof text, "%-8.*snone", static_cast<int>(region.name.size()), region.name.data());
            console.printLine(text);
        }
        for (std::size_t i = 0; i < region.ranges.size(); ++i)
            console.printLine(rangeLine(i == 0 ? region.name : "", region.ranges[i]));
    }
}

// The report's figures as the loader logs them, and the ranges per region.
nlohmann::json jsonFigures(const HexLoader& loader, const std::vector<RegionRanges>& regions)
{
    nlohmann::json figures;
    // Turns the highest address into whole KiB, rounded up: 2047 gives 2, 2048 gives 3.
    figures["flashKNeeded"] = loader.MaxFlashAddress / 1024 + 1;
    // Offsets count from 0, so a highest offset of 255 needs 256 bytes.
    figures["eepromBytesNeeded"] = loader.MaxEepromOffset + 1;
    figures["configData"] = loader.HasConfigData;
    // Made an object explicitly, as an untouched value would be written as null; the list below is
    // an array for the same reason, giving [] for an empty region.
    nlohmann::json ranges = nlohmann::json::object();
    for (const RegionRanges& region : regions) {
        nlohmann::json list = nlohmann::json::array();
        for (const AddressRange& r : region.ranges)
            list.push_back({{"first", r.first}, {"last", r.last}, {"bytes", r.size()}});
        ranges[std::string(region.name)] = list;
    }
    return {{"report", figures}, {"regions", ranges}};
}

class InfoCommand : public CliCommand {
  public:
    std::string_view name() const override { return "info"; }
    std::string_view summary() const override
    {
        return "load FILE and print the loader's report and the address ranges per region";
    }
    std::vector<std::string_view> examples() const override { return {"info blink.hex"}; }
    bool usesDevice() const override { return false; }

    std::unique_ptr<CommandOptions> addOptions(CLI::App& command, CliOptions& options) const override
    {
        addFileArgument(command, options, "FILE", "Intel HEX file");
        return nullptr;
    }

    ExitCode run(Session& session) const override
    {
        const auto start = std::chrono::steady_clock::now();
        // Measured at the moment it is called, so the failure report and the record each get the
        // time up to their own point.
        const auto seconds = [&start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        FileLoad load(session);
        // Must return on a problem, since the image is dereferenced right after.
        if (const auto problem = load.load(false))
            return reportFileError(session, "the file could not be loaded", *problem, seconds());
        const std::vector<RegionRanges> regions = findRegionRanges(*load.image);
        printRegions(session.console(), regions);
        if (JsonOutput* json = session.json()) {
            nlohmann::json object = jsonRecord(name(), std::nullopt, std::nullopt, "OK", ExitCode::Ok, seconds());
            object["file"] = session.options().file;
            // Merges the figures in at the top level, next to the common fields; a key of the same
            // name would be replaced.
            object.update(jsonFigures(load.loader, regions));
            json->emit(object);
        }
        return ExitCode::Ok;
    }
};

} // namespace

const CliCommand& infoCommand()
{
    static const InfoCommand command;
    return command;
}

} // namespace pindrel::cli

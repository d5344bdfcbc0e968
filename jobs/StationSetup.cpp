/*
 * Checks a station's settings and files before any board, and gathers the facts its records share.
 * Problems come back from the helpers as texts, empty when there is none, and are thrown here as
 * errors that name the option or file and tell a wrong setting from a wrong file.
 */
#include "jobs/StationSetup.h"

#include "jobs/SerialStore.h"
#include "platform/HostName.h"
#include "platform/Sha256.h"
#include "report/HexText.h"

namespace pindrel::jobs {

namespace {

using SetupKind = StationSetupError::Kind;

// The program memory's addresses are 24 bits wide.
constexpr std::uint64_t kLastAddress = 0xFFFFFF;

void checkStationFile(const std::string& what, const std::string& path, const std::vector<KeptFile>& kept)
{
    if (const std::string problem = stationFileProblem(path, kept); !problem.empty())
        throw StationSetupError(SetupKind::File, what + " " + path + ": " + problem);
}

} // namespace

SerialPlacement placeSerial(const TPIC& image, const Target& target, std::uint64_t address,
                            std::string_view addressText, const SerialFormat& format, std::uint64_t start)
{
    // Compared while still 64 bits wide: narrowed first, 0x100000010 would become 0x10 and pass.
    if (address > kLastAddress)
        throw StationSetupError(SetupKind::Setting,
                                "--serial-at: " + std::string(addressText) + " lies past the program memory");
    const SerialPlacement placement{static_cast<std::uint32_t>(address), format};
    if (const std::string problem = serialPlacementProblem(image, target, placement.address, format); !problem.empty())
        throw StationSetupError(SetupKind::Setting, "--serial-at " + hexText(address, 4) + ": " + problem);
    // Only the first number is tried; the ones that follow it are not looked at here.
    if (!encodeSerial(format, start))
        throw StationSetupError(SetupKind::Setting,
                                "--serial-start: " + std::to_string(start) + " does not fit " + format.text());
    return placement;
}

void checkStationFiles(const std::string& log, bool numbered, const std::vector<KeptFile>& kept,
                       const std::string& state, const char* role)
{
    checkStationFile("--log", log, kept);
    if (!numbered)
        return;
    // A copy with the log added, so that a state path naming the log itself is refused.
    std::vector<KeptFile> keptFromState = kept;
    keptFromState.push_back({"the log", log});
    checkStationFile(role, state.empty() ? serialStatePath(log) : state, keptFromState);
}

StationFacts stationFacts(const std::string& file, const std::string& absoluteFile, const std::string& target,
                          bool fast)
{
    StationFacts facts;
    facts.host = hostName();
    facts.file = absoluteFile;
    // Hashed through the path as given, while the records show absoluteFile: both must lead to the
    // same file.
    facts.fileSha256 = fileSha256(file);
    facts.target = target;
    facts.fast = fast;
    return facts;
}

} // namespace pindrel::jobs

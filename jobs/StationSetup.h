#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/StationJournal.h"
#include "jobs/StationRecorder.h"
#include "protocol/SerialNumber.h"

namespace pindrel {
struct TPIC;
struct Target;
} // namespace pindrel

namespace pindrel::jobs {

// A setting or a file the station refuses before any board; the text says what and where.
class StationSetupError : public std::runtime_error {
  public:
    enum class Kind {
        Setting, // the settings do not go with the image: nothing is wrong with any file
        File,    // a file the station would write cannot be written, or must be kept
    };
    StationSetupError(Kind kind, const std::string& what) : std::runtime_error(what), m_kind(kind) {}
    Kind kind() const { return m_kind; }

  private:
    Kind m_kind;
};

// Where each board's serial number goes, and how it is written.
struct SerialPlacement {
    std::uint32_t address = 0;
    SerialFormat format;
};

// The serial number's place checked against the image and the target: within the program
// memory, on blank cells, with room for the first number. addressText is the address as the
// user gave it. Throws StationSetupError (Setting).
SerialPlacement placeSerial(const TPIC& image, const Target& target, std::uint64_t address,
                            std::string_view addressText, const SerialFormat& format, std::uint64_t start);

// The files the station writes, checked before any board: the log, and where the numbers are
// kept when boards are numbered (state: the serial state or the ledger spool, named by role;
// empty: the log's serial state). Neither may be one of the kept files, nor the state the log.
// Throws StationSetupError (File).
void checkStationFiles(const std::string& log, bool numbered, const std::vector<KeptFile>& kept,
                       const std::string& state = {}, const char* role = "the serial state");

// What every record shares: this host, the file's absolute name and hash. Throws FileAccessError
// when the file cannot be read.
StationFacts stationFacts(const std::string& file, const std::string& absoluteFile, const std::string& target,
                          bool fast);

} // namespace pindrel::jobs

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pindrel {

struct TPIC;
struct Target;
class DeviceLink;
class Gauge;
class HexLoader;
class Log;
class StatusBar;

inline constexpr std::int32_t UploadStart = 0x800;

// The last address the passes write and compare on this chip.
std::int32_t UploadEnd(const Target& target);

struct Difference {
    std::int32_t address = 0;
    std::uint8_t expected = 0;
    std::uint8_t found = 0;
    int announced = 16; // data bytes the read reply announced; anything but 16 is itself a difference
};

struct UploadResult {
    enum class Status {
        Ok,             // written, verified, marked
        FlashError,     // the compare found differences; no mark
        TransferFailed, // an exchange failed; stopped at once, no mark
        TooLarge,       // the file holds data past the target's end; nothing sent
        NoProgramData,  // the file holds nothing to flash in the target's range; nothing sent
        NotLoaded,      // no file was loaded; nothing sent
    };
    Status status = Status::NotLoaded;
    std::string failure;                 // what failed and where, for TransferFailed, TooLarge, NoProgramData
    std::vector<Difference> differences; // the first kMaxReportedDifferences
    std::size_t differenceCount = 0;

    bool ok() const { return status == Status::Ok; }
};

inline constexpr std::size_t kMaxReportedDifferences = 10;

struct UploadOptions {
    // Read first and skip blocks that already hold the image; the window always does the
    // full sweep.
    bool fast = false;
};

// What the button does with the chosen file before the upload: its name to status panel 0
// and the log, then the load. True when the file was opened and parsed.
bool LoadUploadFile(HexLoader& loader, Log& log, StatusBar& status);

// Erases and writes 0x800..UploadEnd from the image, reads it back and compares, and writes
// the completion mark only after a clean compare. Logs the same lines the window shows.
UploadResult FlashImage(DeviceLink& link, const TPIC& image, const Target& target, Gauge& gauge,
                        const UploadOptions& options = {});

// Reads 0x800..UploadEnd back and compares it with the image; writes nothing.
UploadResult VerifyImage(DeviceLink& link, const TPIC& image, const Target& target, Gauge& gauge);

// Reads program memory 0x800..UploadEnd; throws TransferError when an exchange fails.
std::vector<std::uint8_t> ReadProgramMemory(DeviceLink& link, const Target& target, Gauge& gauge);

} // namespace pindrel

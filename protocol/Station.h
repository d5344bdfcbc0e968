#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/UsbLibrary.h"
#include "protocol/SerialNumber.h"
#include "protocol/Upload.h"

namespace pindrel {

struct TPIC;
struct Target;

// What became of one board at the station.
enum class StationOutcome {
    Ok,             // written, verified, marked
    FlashError,     // the compare found differences; no mark
    TransferFailed, // an exchange failed with the board still there; no mark
    Removed,        // the board left the bus before its result; no mark
    NoBootloader,   // it never answered as a bootloader
    Interrupted,    // a second stop signal ended it after the exchange in flight; no mark
};

struct StationResult {
    std::string port; // the board's port path, as `list` shows it
    StationOutcome outcome = StationOutcome::Ok;
    std::string failure; // what went wrong, empty when it went well
    std::optional<int> bootloaderVersion;
    std::optional<std::uint64_t> serial;
    bool serialKept = false; // the board held its number, committed before, and kept it
    double seconds = 0;
    std::uint32_t exchanges = 0;
    std::size_t bytesWritten = 0;
};

// The phase a port's line shows.
enum class StationPhase { Detecting, Writing, ReadingBack, Done };

// Where the station reports; called from the boards' threads, one call at a time.
class StationSink {
  public:
    virtual ~StationSink() = default;
    virtual void started(const std::string& port) = 0;
    virtual void progress(const std::string& port, StationPhase phase, int percent) = 0;
    // A board's result. May throw: the station then takes no further board and lets the
    // others finish; run rethrows the first such error at its end.
    virtual void result(const StationResult& result) = 0;
    // A board left a port the station serves, from the look loop's thread; one that left in
    // the middle of its flash still gets its result. Must not throw.
    virtual void left(const std::string& /*port*/) {}
    // The boards wait for serial numbers (true), or have them again (false). Must not throw.
    virtual void waitingForSerials(bool /*waiting*/) {}
};

// Hands out the next serial number, stored so that it is never handed out again, before the
// board that gets it is flashed. Throws when there is none to give: the station then stops
// taking boards and run rethrows it at its end.
using SerialSource = std::function<std::uint64_t()>;
// Whether `boards` numbers can be had now (the boards in flight that have none yet, and the
// next); asked off the station's lock before each board is taken. False holds the board back
// until a later look, as when the numbers come from a ledger out of reach. Throws as the source.
using SerialsReady = std::function<bool(std::size_t boards)>;

struct StationSettings {
    const Target* target = nullptr; // the chip every board is; the station refuses to start without one
    UploadOptions upload;
    std::optional<std::size_t> count; // stop after this many results
    std::chrono::milliseconds pollInterval{250};
    // Only the boards on these ports (port paths, as StationResult::port); empty: every port.
    // Boards elsewhere are left alone: not flashed, not counted.
    std::vector<std::string> ports;
    // Serial numbers: the address and the format, and where the numbers come from.
    std::optional<std::uint32_t> serialAddress;
    SerialFormat serialFormat;
    SerialSource serials;
    SerialsReady serialsReady; // none: always ready
    // Whether a board keeps the number its serial cells hold (one committed before), read before
    // anything is erased; none: every board gets a new number.
    std::function<bool(std::uint64_t held)> keepsSerial;
};

// The flashing station: watches the bus and flashes every bootloader board that appears, each
// on its own thread with its own link, once until it leaves the bus and comes back.
class Station {
  public:
    // stopTaking: asked at every look; once true no new board is taken and run returns when the
    // boards in flight have their results. Cancelling the boards in flight is the USB library's
    // business (CancellableUsb); cancelled tells run that a failure was such a stop.
    Station(UsbLibrary& usb, const TPIC& image, StationSettings settings, StationSink& sink,
            std::function<bool()> stopTaking, std::function<bool()> cancelled);

    // Until stopTaking, --count or a failure to record or number a board; rethrows that failure.
    void run();

    // Why no board could take this image (it does not fit the target, or holds no program),
    // as the upload would refuse it on every board; empty when it can be flashed.
    static std::string refusal(const TPIC& image, const Target& target);
    // The lines the upload logs about what of the image it does not write (data below the
    // bootloader's end, EEPROM, ID and configuration data), in its own words; the same for
    // every board.
    static std::vector<std::string> unwritten(const TPIC& image);

  private:
    struct RunState;
    struct Job;
    StationResult flashBoard(const AttachedBoard& attached, Job& job, std::mutex& sinkMutex);
    void flashAndRecord(const AttachedBoard& attached, Job& job, RunState& state);

    UsbLibrary& m_usb;
    const TPIC& m_image;
    StationSettings m_settings;
    StationSink& m_sink;
    std::function<bool()> m_stopTaking;
    std::function<bool()> m_cancelled;
};

} // namespace pindrel

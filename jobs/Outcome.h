#pragma once

#include <array>
#include <exception>
#include <string_view>

#include "protocol/Station.h"

namespace pindrel {

struct UploadResult;

// What became of one board of a run: the one vocabulary from which the tool's exit codes, the
// result lines, the window's upload result and the station's records are made.
enum class Outcome {
    Ok,
    FlashError,     // the compare found differences; no mark
    NoBootloader,   // nothing answered as a bootloader
    BoardLeft,      // the board left the bus before its bootloader answered
    NoDevice,       // nothing was attached to run on
    FileError,      // the file could not be read, written or loaded
    NotLoaded,      // no file was loaded: nothing was sent
    TooLarge,       // the file does not fit the target: nothing was sent
    NoProgramData,  // the file holds no program: nothing was sent
    TransferFailed, // an exchange failed with the board still there
    Removed,        // the board left the bus during its flash
    Interrupted,    // a stop signal ended it after the exchange in flight
};

struct OutcomeWords {
    Outcome outcome;
    std::string_view name; // the station's record: "flash-error"
    std::string_view text; // the result line: "Flash-Error"
};

inline constexpr std::array<OutcomeWords, 12> kOutcomes{{
    {Outcome::Ok, "ok", "OK"},
    {Outcome::FlashError, "flash-error", "Flash-Error"},
    {Outcome::NoBootloader, "no-bootloader", "no bootloader answered"},
    {Outcome::BoardLeft, "board-left", "board left the bus"},
    {Outcome::NoDevice, "no-device", "no device attached"},
    {Outcome::FileError, "file-error", "file error"},
    {Outcome::NotLoaded, "not-loaded", "no file loaded"},
    {Outcome::TooLarge, "too-large", "the file does not fit"},
    {Outcome::NoProgramData, "no-program-data", "no program data in the file"},
    {Outcome::TransferFailed, "transfer-failed", "transfer failed"},
    {Outcome::Removed, "removed", "removed during flashing"},
    {Outcome::Interrupted, "interrupted", "interrupted"},
}};

std::string_view outcomeName(Outcome outcome);
std::string_view outcomeText(Outcome outcome);

Outcome outcomeOf(const UploadResult& result);
Outcome outcomeOf(StationOutcome outcome);
// An error that ended a board's job: a file that could not be written, or a transfer.
Outcome outcomeOf(const std::exception_ptr& error);

// The file, not the board, refused it: every board would give the same.
bool refusesFile(Outcome outcome);

} // namespace pindrel

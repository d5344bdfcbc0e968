#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/Frontend.h"
#include "wire/Targets.h"

namespace pindrel {

// The station's settings as the window's fields hold them: text where the operator types.
struct StationFields {
    std::string file;
    const Target* target = &kTargets[0];
    bool fast = false;
    std::string count; // the batch size; empty: no limit
    std::string log = "pindrel-station.jsonl";
    bool numbered = false; // serial numbers on
    std::string serialAt;
    std::string serialStart;
    std::string serialStep = "1";
    std::string serialFormat = "u16le";
    bool sound = true;
    std::vector<std::string> ports; // from the command line; empty: every port
};

enum class StationState {
    Stopped,
    Running,
    Draining,     // no new boards; those in flight finish
    Interrupting, // those in flight stop after the exchange in flight
};

// How a tile is coloured: neutral while waiting or flashing, green or red for the last result.
// Waiting: the port's passed board was taken away; a failed one stays Failed until the next.
enum class TileLook { Waiting, Flashing, Passed, Failed };

// One port's tile.
struct StationTile {
    std::string port;
    TileLook look = TileLook::Waiting;
    std::string phase; // "detecting", "writing", "reading back", "waiting for a board"; empty by a result
    int percent = 0;
    std::string serial; // "serial 1001"; empty when the board has none
    std::string result; // in large letters: "OK", "FAILED"; empty while flashing
    std::string reason; // a failure's one line: "removed: the board left the bus"
};

struct StationFailure {
    std::string time; // "14:03:12" in UTC, as the log's records
    std::string port;
    std::string serial; // "1001"; empty when none
    std::string reason;
    bool operator==(const StationFailure&) const = default;
};

// Everything the station window shows; the view draws it as it stands.
struct StationPicture {
    StationState state = StationState::Stopped;
    std::string button = "Start"; // "Start", "Stop", "Stop now"
    bool buttonEnabled = true;
    bool settingsEditable = true;
    StationFields fields;
    std::string fileFacts;  // "blink.hex, 1234 bytes, SHA-256 0123456789ab", or why it cannot be read
    std::string nextSerial; // "next serial 1001"; empty when the boards are not numbered
    std::string status;     // what the station does, or why it refused to start or stopped
    bool statusIsProblem = false;
    std::vector<StationTile> tiles; // in the order the ports first had a board
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::string yield;                    // "75.0%"; "-" before a result
    std::string rate;                     // "1200 boards/h"; "-" before a result
    std::string batch;                    // "3 of 10"; empty without a batch size
    std::string elapsed;                  // "0:02:13" since Start
    std::vector<StationFailure> failures; // the last ten, newest first
};

enum class StationSound { Passed, Failed };

// What the station model asks of a window. Every call comes on the view's thread, except
// post(), which any thread may call.
class StationWindowView {
  public:
    virtual ~StationWindowView() = default;
    virtual void draw(const StationPicture& picture) = 0;
    virtual void playSound(StationSound sound) = 0;
    // The firmware file's dialog; the confirmed path, or nothing when cancelled.
    virtual std::optional<std::string> askForFile(const FileDialogSetup& setup) = 0;
    // A yes/no question captioned with the program's title; true for yes.
    virtual bool confirm(std::string_view question) = 0;
    virtual void closeWindow() = 0;
    virtual void post(std::function<void()> task) = 0;
};

} // namespace pindrel

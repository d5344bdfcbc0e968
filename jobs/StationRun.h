#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/Ledger.h"
#include "jobs/StationJournal.h"
#include "jobs/StationRecorder.h"
#include "protocol/SerialNumber.h"
#include "protocol/Station.h"

namespace pindrel {
class FileLock;
struct TPIC;
class UsbLibrary;
} // namespace pindrel

namespace pindrel::jobs {

class LedgerSerials;
class RecordGate;
class SerialStore;

// Connects to the ledger that stations share, for a series and this station's name. Throws
// LedgerError.
using LedgerConnect = std::function<std::unique_ptr<Ledger>(const SerialSeries&, const std::string& station)>;

// A station's settings as a front end takes them, from the tool's options or the window's fields.
struct StationRequest {
    const Target* target = nullptr;
    bool fast = false;
    std::string log = "pindrel-station.jsonl";
    std::optional<std::size_t> count; // stop after this many results
    // Where each board's serial number goes; none: the boards are not numbered.
    std::optional<std::uint64_t> serialAt;
    std::string serialAtText; // as the user wrote it, for the texts
    std::uint64_t serialStart = 0;
    std::uint64_t serialStep = 1;
    SerialFormat serialFormat;
    std::vector<std::string> ports; // empty: every port
    // Where numbers and results are shared with other stations; none: the serial state beside
    // the log. Only with numbered boards.
    LedgerConnect ledger;
    std::size_t ledgerBlock = 16; // numbers reserved at a time
    // A board that holds a number the ledger has committed keeps it (a ledger in a database).
    bool serialKeep = false;
    // The file ledger (--ledger FILE): the state file the numbers go on in; empty: the log's.
    std::string serialLedger;
    // Files besides the firmware file that the station reads or keeps and must never write.
    std::vector<KeptFile> kept;
};

// How a station run ended: its counts, the highest code recorded, and the error that ended it.
struct StationRunEnd {
    std::size_t passed = 0;
    std::size_t failed = 0;
    int worstCode = 0;
    std::exception_ptr error; // null when it stopped as asked or its count was reached
    // With a ledger: how long no board was taken for want of numbers, and the results it has
    // not taken yet (kept in the spool for the next run).
    double ledgerWaitedSeconds = 0;
    std::size_t ledgerUnsent = 0;
};

// One station on one image, set up: every setting and file checked, the serial state settled
// and locked, the log open. Nothing is sent before run. The tool and the station window both
// set up and run their stations here, so that they refuse the same settings with the same texts.
class StationRun {
  public:
    // file: as the user gave it; absoluteFile: as the records name it. Throws StationSetupError,
    // SerialStateError, StationLogError, FileAccessError (the file's hash); std::invalid_argument
    // without a target.
    StationRun(const TPIC& image, const std::string& file, const std::string& absoluteFile,
               const StationRequest& request);
    ~StationRun();
    StationRun(const StationRun&) = delete;
    StationRun& operator=(const StationRun&) = delete;

    // Why the log's last line was not a whole record when it was opened.
    const std::optional<std::string>& tornLastLine() const;
    // The number the next board gets; none when the boards are not numbered, or a ledger has
    // not given this station any yet.
    std::optional<std::uint64_t> nextSerial() const;
    // The station's side of the ledger, when it has one.
    LedgerSerials* ledger() const { return m_ledger.get(); }

    // The station until stopTaking, its count or a failure to record or number a board. Each
    // result is in the log before shown or view has it. Returns once every board taken has
    // its result; the error that ended it is in the end, not thrown.
    StationRunEnd run(UsbLibrary& usb, StationView& view, RecordWriter* shown, RecordGate& gate, OutcomeCode code,
                      std::function<bool()> stopTaking, std::function<bool()> cancelled);

  private:
    void settleLeftovers(const std::string& log);

    const TPIC& m_image;
    StationSettings m_settings;
    std::unique_ptr<SerialStore> m_serials;
    std::unique_ptr<FileLock> m_logLock;
    std::unique_ptr<LedgerSerials> m_ledger;
    std::unique_ptr<StationJournal> m_journal;
    StationFacts m_facts;
};

// The name a station gives itself in a ledger: this host and its log's absolute path, the same
// from one run to the next.
std::string ledgerStationName(const std::string& log);

// The text of the error that ended a run; "unknown error" for what is no std::exception.
std::string errorText(const std::exception_ptr& error);

// The station's settings written as text, as the tool's options and the window's fields take
// them. Each reason is the tool's, without the option's name: "'0' is not a whole number from 1".
std::optional<std::uint64_t> addressOf(std::string_view text); // decimal or 0x...
std::string addressReason(std::string_view text);
std::optional<std::uint64_t> wholeNumberOf(std::string_view text, std::uint64_t min);
std::string wholeNumberReason(std::string_view text, std::uint64_t min);
std::string serialFormatReason(std::string_view text);

} // namespace pindrel::jobs

/*
 * Sets up one station from a request, runs it to its end, and parses the settings that arrive as
 * text. The constructor checks settings and files, then picks the source of the numbers: a ledger
 * behind a spool, a serial store, or none. With a ledger it also settles what an earlier run left
 * open before it asks for new numbers. run then joins journal, recorder and station, and hands
 * back whatever error ended the station as a value beside the counts.
 */
#include "jobs/StationRun.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "jobs/LedgerSerials.h"
#include "jobs/SerialStore.h"
#include "jobs/StationSetup.h"
#include "platform/FileLock.h"
#include "platform/FileTarget.h"
#include "platform/HostName.h"
#include "wire/Targets.h"

namespace pindrel::jobs {

namespace {

namespace fs = std::filesystem;

// One station to a log, whatever name it is given: its spool and its name in the ledger are
// found by the log's path, so a log with several names (hard links) is refused.
std::unique_ptr<FileLock> lockLog(const std::string& log)
{
    const fs::path file = writeTarget(log).file;
    auto lock = FileLock::tryLockFile(file);
    // No lock is taken to mean that another station holds the log: this one is refused at once
    // rather than made to wait.
    if (!lock)
        throw SerialStateError(SerialStateError::Kind::Unusable,
                               "the log " + log + " is in use by another station that numbers boards");
    std::error_code error;
    // Only a count that could be read and is above one refuses the log; a failure to count the
    // links is passed over.
    if (const auto links = fs::hard_link_count(file, error); !error && links > 1)
        throw SerialStateError(SerialStateError::Kind::Unusable,
                               "the log " + log + " has " + std::to_string(links) +
                                   " names (hard links): a station on a ledger needs a log with one name");
    return lock;
}

// The record the log holds for the board that received `serial`, if it has one.
std::optional<nlohmann::json> loggedRecord(const std::string& log, std::uint64_t serial)
{
    // A log that cannot be opened yields no lines, and so no record, just like a log that does not
    // name the serial.
    std::ifstream in(log, std::ios::binary);
    std::optional<nlohmann::json> found;
    for (std::string line; std::getline(in, line);) {
        // Parsed with exceptions off: a line that is not whole JSON gives a discarded value, which
        // is no object, and is passed over.
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object() && record.contains("serial") && record["serial"].is_number_unsigned() &&
            record["serial"].get<std::uint64_t>() == serial)
            found = std::move(record);
    }
    // The last match wins, as each later record of the serial has replaced the one before.
    return found;
}

// The same four values that make a series unique in the ledger's tables, so a change in any one
// gives another key. Start 1000, step 2 and address 8192 give "1000/2/", the format's text, then
// "/8192".
std::string seriesKey(const SerialSeries& series)
{
    return std::to_string(series.start) + "/" + std::to_string(series.step) + "/" + series.format.text() + "/" +
           std::to_string(series.address);
}

} // namespace

// The ledger settles a number only for the station name that reserved it, so under another name
// the leftovers of the last run could not be settled.
std::string ledgerStationName(const std::string& log)
{
    return hostName() + ":" + resolvedLogPath(log);
}

// The image is kept by reference and must outlive this object. Settings and paths are checked
// before anything is locked or opened.
StationRun::StationRun(const TPIC& image, const std::string& file, const std::string& absoluteFile,
                       const StationRequest& request)
    : m_image(image)
{
    if (!request.target)
        throw std::invalid_argument("a station needs a target");
    m_settings.target = request.target;
    m_settings.upload.fast = request.fast;
    m_settings.count = request.count;
    m_settings.ports = request.ports;
    if (request.serialAt) {
        const SerialPlacement placement = placeSerial(image, *request.target, *request.serialAt, request.serialAtText,
                                                      request.serialFormat, request.serialStart);
        m_settings.serialAddress = placement.address;
        m_settings.serialFormat = placement.format;
    }
    std::vector<KeptFile> kept{{"the firmware file", file}};
    kept.insert(kept.end(), request.kept.begin(), request.kept.end());
    // A ledger connection goes before a ledger file, and with neither the path follows from the
    // log. It is worked out for boards without numbers too, where checkStationFiles returns before
    // using it.
    const std::string state = request.ledger                 ? ledgerSpoolPath(request.log)
                              : request.serialLedger.empty() ? serialStatePath(request.log)
                                                             : fileLedgerPath(request.serialLedger);
    checkStationFiles(request.log, m_settings.serialAddress.has_value(), kept, state,
                      request.ledger ? "the ledger spool" : "the serial state");
    // Without numbers the address falls back to 0 and the series goes unused, as both branches
    // that read it need a serial address.
    const SerialSeries series{request.serialStart, request.serialStep, m_settings.serialFormat,
                              m_settings.serialAddress.value_or(0)};
    // Refused rather than ignored: only the ledger branch below sets keepsSerial, so anywhere else
    // the option would do nothing.
    if (request.serialKeep && !(m_settings.serialAddress && request.ledger))
        throw StationSetupError(StationSetupError::Kind::Setting,
                                "--serial-keep: only with a PostgreSQL --ledger, which knows the numbers committed");
    if (m_settings.serialAddress && request.ledger) {
        // Locked before the spool is opened, as the spool's path comes from the log's and two
        // stations on one log would share it. The lock is declared before m_ledger and so
        // destroyed after it.
        m_logLock = lockLog(request.log);
        const std::string station = ledgerStationName(request.log);
        // The callback holds its own copies of the connect function, the series and the name, so
        // it can be called after the request is gone.
        m_ledger = std::make_unique<LedgerSerials>(
            ledgerSpoolPath(request.log), seriesKey(series),
            [connect = request.ledger, series, station] { return connect(series, station); }, request.ledgerBlock);
        // These callbacks reach the ledger through this, so the settings are good only while this
        // object lives.
        m_settings.serials = [this] { return m_ledger->take(); };
        m_settings.serialsReady = [this](std::size_t boards) { return m_ledger->ready(boards); };
        if (request.serialKeep)
            m_settings.keepsSerial = [this](std::uint64_t held) { return m_ledger->committed(held); };
    } else if (m_settings.serialAddress) {
        m_serials = std::make_unique<SerialStore>(request.log, series, request.serialLedger);
        m_settings.serials = [this] { return m_serials->take(); };
    }
    // Reached only when the lock, the spool or the serial store did not throw: a station that
    // cannot number its boards does not open the journal.
    m_journal = std::make_unique<StationJournal>(request.log);
    if (m_ledger) {
        // Done before run can take a number: a board still in work has no record in the log yet,
        // and its number would be made void by the same rule.
        settleLeftovers(request.log);
        // A first block before the first board; when the ledger is out of reach, later.
        m_ledger->ready(1);
    }
    m_facts = stationFacts(file, absoluteFile, std::string(request.target->name), request.fast);
}

// Defined here because the header only declares the types that the unique_ptr members must delete.
StationRun::~StationRun() = default;

// Numbers an earlier run handed out and never settled, as it ended first: settled by what the
// log says of their boards, which it wrote before the spool; void when it says nothing.
void StationRun::settleLeftovers(const std::string& log)
{
    for (const std::uint64_t serial : m_ledger->withoutResult()) {
        const auto record = loggedRecord(log, serial);
        if (!record) {
            m_ledger->settle(serial, false, "", "the station ended before this board's result", "");
            continue;
        }
        // A missing field reads as empty text, and an empty result is not "ok", so the number is
        // settled as failed. Result "removed" with failure "no answer" gives the reason "removed:
        // no answer".
        const std::string result = record->value("result", "");
        const std::string port = record->value("port", "");
        const std::string reason = result == "ok" ? "" : result + ": " + record->value("failure", "");
        m_ledger->settle(serial, result == "ok", port, reason, record->dump());
    }
}

const std::optional<std::string>& StationRun::tornLastLine() const
{
    return m_journal->tornLastLine();
}

std::optional<std::uint64_t> StationRun::nextSerial() const
{
    // At most one of the two sources exists, as the constructor sets them in separate branches.
    if (m_ledger)
        return m_ledger->next();
    if (!m_serials)
        return std::nullopt;
    return m_serials->next();
}

StationRunEnd StationRun::run(UsbLibrary& usb, StationView& view, RecordWriter* shown, RecordGate& gate,
                              OutcomeCode code, std::function<bool()> stopTaking, std::function<bool()> cancelled)
{
    // Outside the try, because the counts below are read from it after an error too: boards
    // finished before the error still count.
    StationRecorder recorder(*m_journal, view, shown, gate, m_facts, std::move(code));
    recorder.setLedger(m_ledger.get());
    StationRunEnd end;
    // The station is built inside the try, so a failure to construct it also ends up in end.error.
    // It is destroyed before the ledger is finished.
    try {
        Station station(usb, m_image, m_settings, recorder, std::move(stopTaking), std::move(cancelled));
        station.run();
    } catch (...) {
        end.error = std::current_exception();
    }
    if (m_ledger) {
        m_ledger->finish();
        end.ledgerWaitedSeconds = std::chrono::duration<double>(m_ledger->waited()).count();
        end.ledgerUnsent = m_ledger->unsent();
    }
    end.passed = recorder.passed();
    end.failed = recorder.failed();
    end.worstCode = recorder.worstCode();
    return end;
}

// The pointer must not be null, for which std::rethrow_exception has no defined behavior: check it
// first.
std::string errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::optional<std::uint64_t> addressOf(std::string_view text)
{
    int base = 10;
    // More than two characters are needed, so "0x" alone stays decimal and fails at its x.
    // "0x1F00" gives 7936, and "010" is ten, not octal.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character it cannot use, so the end must be the text's end:
    // "12ab" reads 12 and is refused. A sign, a leading space or a value past 64 bits is refused
    // too.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string addressReason(std::string_view text)
{
    if (addressOf(text))
        return {};
    // Appended, not "'" + text: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal plus a temporary.
    std::string reason = "'";
    return reason.append(text).append("' is not an address (decimal or 0x...)");
}

std::optional<std::uint64_t> wholeNumberOf(std::string_view text, std::uint64_t min)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // min itself is allowed: with min 1, "1" passes and "0" does not.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < min)
        return std::nullopt;
    return value;
}

std::string wholeNumberReason(std::string_view text, std::uint64_t min)
{
    if (wholeNumberOf(text, min))
        return {};
    std::string reason = "'";
    reason.append(text).append("' is not a whole number");
    return min == 0 ? reason : reason + " from " + std::to_string(min);
}

std::string serialFormatReason(std::string_view text)
{
    // Parsed only for the exception's text; the format itself is dropped.
    try {
        parseSerialFormat(text);
        return {};
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

} // namespace pindrel::jobs

#include "cli/DeviceRun.h"

#include <cstdio>

#include "cli/Interrupt.h"
#include "cli/Session.h"
#include "protocol/Bootloader.h"
#include "protocol/Upload.h"
#include "wire/Commands.h"

namespace pindrel::cli {

namespace {

std::string tagFor(const std::string& location, bool tagged)
{
    return tagged ? "[" + location + "] " : "";
}

std::string differenceText(const Difference& d)
{
    char text[96];
    if (d.announced != kChunkSize)
        std::snprintf(text, sizeof text, "0x%06X: the read reply announced %d data bytes instead of %d",
                      static_cast<unsigned>(d.address), d.announced, kChunkSize);
    else
        std::snprintf(text, sizeof text, "0x%06X: expected 0x%02X, found 0x%02X", static_cast<unsigned>(d.address),
                      d.expected, d.found);
    return text;
}

} // namespace

DeviceRun::DeviceRun(Session& session, const SelectedBoard& board, bool tagged)
    : m_console(session.console()), m_instance(board.instance),
      m_location(board.attached.location.value_or("device " + std::to_string(board.instance))),
      m_log(session.console(), tagFor(m_location, tagged), session.options().quiet, session.options().verbose),
      m_box(session.console(), m_location), m_gauge(session.console(), m_location),
      m_link(session.usb(), m_log, m_box, board.instance)
{
    if (!board.attached.board.empty())
        m_link.bindBoard(board.attached.board);
}

bool DeviceRun::boardLeft()
{
    return !m_link.board().empty() && !m_link.usb().stillAttached(m_link.board(), DeviceIdString);
}

ExitCode DeviceRun::detect()
{
    NullBootPanel panel;
    if (CheckForUsbKorbat(m_link, panel))
        return ExitCode::Ok;
    // Gone before it answered: no other board stands in for it.
    if (boardLeft()) {
        error("no bootloader answered: board " + m_link.board().name + " has left the bus");
        m_outcome = "board left the bus";
        return ExitCode::NoDevice;
    }
    if (!m_link.DevicePresent) {
        // The log says "##  NO device detected!"; scripts read standard error.
        if (interruptSignal() == 0)
            m_console.error("no device attached (no USB device 04D8:FF0B found)");
        return ExitCode::NoDevice;
    }
    if (m_link.lastPipeError() == kErrorAccessDenied) {
        error("access to the device was denied");
        return ExitCode::TransferFailed;
    }
    error("no bootloader answered");
    return ExitCode::NoDevice;
}

double DeviceRun::seconds() const
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
    return elapsed.count();
}

ExitCode DeviceRun::report(const UploadResult& result)
{
    if (result.status == UploadResult::Status::FlashError || result.status == UploadResult::Status::Ok) {
        nlohmann::json differences = nlohmann::json::array();
        for (const Difference& d : result.differences)
            differences.push_back(
                {{"address", d.address}, {"expected", d.expected}, {"found", d.found}, {"announced", d.announced}});
        m_details["differenceCount"] = result.differenceCount;
        m_details["differences"] = differences;
    }
    if (!result.failure.empty())
        m_details["failure"] = result.failure;
    if (result.status == UploadResult::Status::TooLarge)
        m_outcome = "the file does not fit";
    else if (result.status == UploadResult::Status::NoProgramData)
        m_outcome = "no program data in the file";
    switch (result.status) {
    case UploadResult::Status::Ok:
    case UploadResult::Status::NotLoaded:
        break;
    case UploadResult::Status::FlashError:
        error("Flash-Error: " + std::to_string(result.differenceCount) +
              (result.differenceCount == 1 ? " byte differs" : " bytes differ") +
              (result.differences.size() < result.differenceCount
                   ? ", the first " + std::to_string(result.differences.size()) + ":"
                   : ":"));
        for (const Difference& d : result.differences)
            m_console.errorDetail(differenceText(d));
        break;
    case UploadResult::Status::TransferFailed:
    case UploadResult::Status::TooLarge:
    case UploadResult::Status::NoProgramData:
        error(result.failure);
        break;
    }
    return exitCodeFor(result);
}

void DeviceRun::error(const std::string& text)
{
    // After a signal the failures are the stop itself; the run's end says so once.
    if (interruptSignal() != 0)
        return;
    m_console.error(m_location + ": " + text);
}

std::string outcomeText(ExitCode code)
{
    switch (code) {
    case ExitCode::Ok:
        return "OK";
    case ExitCode::FlashError:
        return "Flash-Error";
    case ExitCode::NoDevice:
        return "no bootloader answered";
    case ExitCode::FileError:
        return "file error";
    case ExitCode::TransferFailed:
        return "transfer failed";
    case ExitCode::Usage:
        break;
    }
    return "failed";
}

} // namespace pindrel::cli

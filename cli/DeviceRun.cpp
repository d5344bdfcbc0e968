/*
 * Holds the console side of one board: its location text, log, message box and gauge, and the
 * details its JSON object will carry. report turns an upload's result into both error lines and
 * details; DeviceGroup::finish later merges the details into the object it emits.
 */
#include "cli/DeviceRun.h"

#include <cstdio>

#include "cli/Interrupt.h"
#include "cli/Session.h"
#include "protocol/Upload.h"
#include "wire/Commands.h"

namespace pindrel::cli {

namespace {

// With location "1:4" the tag is "[1:4] "; a run that is not tagged gets an empty one.
std::string tagFor(const std::string& location, bool tagged)
{
    return tagged ? "[" + location + "] " : "";
}

std::string differenceText(const Difference& d)
{
    char text[96];
    // A reply that announced another length is described by that length; the two byte values are
    // printed only for a full chunk. For example, "0x000800: expected 0xFF, found 0x3F".
    if (d.announced != kChunkSize)
        std::snprintf(text, sizeof text, "0x%06X: the read reply announced %d data bytes instead of %d",
                      static_cast<unsigned>(d.address), d.announced, kChunkSize);
    else
        std::snprintf(text, sizeof text, "0x%06X: expected 0x%02X, found 0x%02X", static_cast<unsigned>(d.address),
                      d.expected, d.found);
    return text;
}

} // namespace

// A board without a location is called by its instance, such as "device 0", in the log tag, the
// messages and the gauge alike.
DeviceRun::DeviceRun(Session& session, const SelectedBoard& board, bool tagged)
    : m_console(session.console()), m_instance(board.instance),
      m_location(board.attached.location.value_or("device " + std::to_string(board.instance))),
      m_log(session.console(), tagFor(m_location, tagged), session.options().quiet, session.options().verbose),
      m_box(session.console(), m_location), m_gauge(session.console(), m_location)
{
}

double DeviceRun::seconds() const
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
    return elapsed.count();
}

void DeviceRun::report(const UploadResult& result)
{
    // Ok records the count and the list too, so a script finds both keys whether or not bytes
    // differed.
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
    switch (result.status) {
    case UploadResult::Status::Ok:
    case UploadResult::Status::NotLoaded:
        break;
    case UploadResult::Status::FlashError:
        // The list may hold fewer entries than the count: 40 differences with 16 kept give "40
        // bytes differ, the first 16:", and a single one gives "1 byte differs:".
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
}

void DeviceRun::showMessage(std::string_view text)
{
    // After a signal the failures are the stop itself; the run's end says so once.
    if (interruptSignal() != 0)
        return;
    m_console.error(m_location + ": " + std::string(text));
}

} // namespace pindrel::cli

#include "jobs/StationRun.h"

#include <charconv>
#include <stdexcept>

#include "jobs/SerialStore.h"
#include "jobs/StationSetup.h"
#include "wire/Targets.h"

namespace pindrel::jobs {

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
    checkStationFiles(request.log, m_settings.serialAddress.has_value(), kept);
    if (m_settings.serialAddress) {
        m_serials = std::make_unique<SerialStore>(
            request.log,
            SerialSeries{request.serialStart, request.serialStep, m_settings.serialFormat, *m_settings.serialAddress});
        m_settings.serials = [this] { return m_serials->take(); };
    }
    m_journal = std::make_unique<StationJournal>(request.log);
    m_facts = stationFacts(file, absoluteFile, std::string(request.target->name), request.fast);
}

StationRun::~StationRun() = default;

const std::optional<std::string>& StationRun::tornLastLine() const
{
    return m_journal->tornLastLine();
}

std::optional<std::uint64_t> StationRun::nextSerial() const
{
    if (!m_serials)
        return std::nullopt;
    return m_serials->next();
}

StationRunEnd StationRun::run(UsbLibrary& usb, StationView& view, RecordWriter* shown, RecordGate& gate,
                              OutcomeCode code, std::function<bool()> stopTaking, std::function<bool()> cancelled)
{
    StationRecorder recorder(*m_journal, view, shown, gate, m_facts, std::move(code));
    StationRunEnd end;
    try {
        Station station(usb, m_image, m_settings, recorder, std::move(stopTaking), std::move(cancelled));
        station.run();
    } catch (...) {
        end.error = std::current_exception();
    }
    end.passed = recorder.passed();
    end.failed = recorder.failed();
    end.worstCode = recorder.worstCode();
    return end;
}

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
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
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
    try {
        parseSerialFormat(text);
        return {};
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

} // namespace pindrel::jobs

/*
 * Watches the bus for boards and flashes each arrival on its own thread, reporting progress and
 * results to a sink. The look loop in run moves arrivals from a waiting map to a job map, one job
 * per port, and starts flashAndRecord, which runs flashBoard and then marks the job done. One
 * mutex guards the job flags, the first failure and the calls to the sink; the slow work on USB
 * and serial numbers is done without it. A failure that escapes a board's thread stops new boards
 * from being taken, and run rethrows it once the boards in flight have ended.
 */
#include "protocol/Station.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "device/CountingUsb.h"
#include "device/DeviceLink.h"
#include "image/Pic.h"
#include "protocol/BoardWatcher.h"
#include "protocol/Bootloader.h"
#include "protocol/ImageFit.h"
#include "protocol/UploadSteps.h"
#include "report/Frontend.h"
#include "report/HexText.h"
#include "report/Log.h"
#include "wire/Commands.h"
#include "wire/Targets.h"

namespace pindrel {

namespace {

// The text of a result whose failure the upload did not put into words itself.
std::string flashErrorText(const UploadResult& result)
{
    std::string text = "Flash-Error: " + std::to_string(result.differenceCount) +
                       (result.differenceCount == 1 ? " byte differs" : " bytes differ");
    // The list can be empty even when a count is given, so the first address is added only if
    // there is one.
    if (!result.differences.empty())
        text += ", the first at " + hexText(static_cast<std::uint32_t>(result.differences.front().address), 6);
    return text;
}

// One board's gauge as its port's phase and percent.
class PortGauge : public Gauge {
  public:
    PortGauge(std::function<void(StationPhase, int)> report) : m_report(std::move(report)) {}
    void setGaugeVisible(bool) override {}
    void setGaugePhase(GaugePhase gaugePhase) override
    {
        const StationPhase phase =
            gaugePhase == GaugePhase::Writing ? StationPhase::Writing : StationPhase::ReadingBack;
        if (phase != m_phase) {
            m_phase = phase;
            m_report(m_phase, m_percent);
        }
    }
    void setProgress(int percent, std::int32_t) override
    {
        if (percent != m_percent) {
            m_percent = percent;
            m_report(m_phase, m_percent);
        }
    }

  private:
    std::function<void(StationPhase, int)> m_report;
    StationPhase m_phase = StationPhase::Writing;
    int m_percent = 0;
};

// The serial's cells as the board holds them, read in whole chunks; nothing when the exchange
// failed (failure says why).
std::optional<std::vector<std::uint8_t>> readSerialCells(DeviceLink& link, std::uint32_t address, std::size_t width,
                                                         std::string& failure)
{
    upload::Exchanger exchanger(link);
    std::vector<std::uint8_t> bytes;
    // Rounds down to a chunk boundary, which relies on kChunkSize being a power of two. With
    // 16-byte chunks, 4 bytes at 0x1FFE need the chunks at 0x1FF0 and 0x2000, and the filter below
    // keeps the last two bytes of the first and the first two of the second.
    const auto first = static_cast<std::int32_t>(address & ~std::uint32_t{kChunkSize - 1});
    const auto end = static_cast<std::int32_t>(address + width);
    for (std::int32_t chunk = first; chunk < end; chunk += kChunkSize) {
        if (!upload::readChunk(link, exchanger, chunk, "reading the serial's cells")) {
            failure = exchanger.failure();
            return std::nullopt;
        }
        // A short reply would leave old buffer content to be taken for serial bytes, so it counts
        // as a failure.
        if (link.ReceiveBuffer[kLengthByte] != kChunkSize) {
            failure = "reading the serial's cells: the reply at " + hexText(static_cast<std::uint32_t>(chunk), 6) +
                      " carried " + std::to_string(link.ReceiveBuffer[kLengthByte]) + " bytes";
            return std::nullopt;
        }
        for (std::int32_t i = 0; i < kChunkSize; ++i)
            if (chunk + i >= static_cast<std::int32_t>(address) && chunk + i < end)
                bytes.push_back(link.ReceiveBuffer[kDataByte + static_cast<std::size_t>(i)]);
    }
    return bytes;
}

} // namespace

Station::Station(UsbLibrary& usb, const TPIC& image, StationSettings settings, StationSink& sink,
                 std::function<bool()> stopTaking, std::function<bool()> cancelled)
    : m_usb(usb), m_image(image), m_settings(std::move(settings)), m_sink(sink), m_stopTaking(std::move(stopTaking)),
      m_cancelled(std::move(cancelled))
{
    // The member is tested because the parameter has already been moved from.
    if (m_settings.target == nullptr)
        throw std::invalid_argument("station: no target chip");
}

// One board's flash; its flags are guarded by the run's mutex.
struct Station::Job {
    std::jthread thread;
    bool done = false;
    bool owesSerial = true; // numbered boards: it has not taken its number yet
};

// What the look loop and the boards' threads share.
struct Station::RunState {
    std::mutex mutex; // guards the jobs' ends, the sink and the failure
    std::condition_variable jobEnded;
    std::exception_ptr failure;
};

// On the board's thread: its flash, then its result to the sink, one board at a time. The first
// failure to flash or to record stops the taking.
void Station::flashAndRecord(const AttachedBoard& attached, Job& job, RunState& state)
{
    std::exception_ptr error;
    StationResult result;
    // An exception leaving a thread's function would terminate the process, so everything is
    // caught and kept for run to rethrow. flashBoard locks the same mutex for its reports and must
    // therefore be called without it.
    try {
        result = flashBoard(attached, job, state.mutex);
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(state.mutex);
    if (!error) {
        try {
            m_sink.result(result);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error && !state.failure)
        state.failure = error;
    // Set even after a failure, because run waits for this flag on every job. It is the last
    // shared state the thread changes before it lets go of the mutex.
    job.done = true;
    state.jobEnded.notify_all();
}

void Station::run()
{
    // state is declared before jobs so that it outlives them: if an exception leaves run,
    // destroying jobs joins the threads while the mutex they use still exists. The lock, declared
    // later still, is released before that join.
    RunState state;
    std::mutex& mutex = state.mutex;
    std::exception_ptr& failure = state.failure;
    std::size_t taken = 0;
    std::map<std::string, std::unique_ptr<Job>> jobs; // by port: one board per port at a time
    std::map<std::string, AttachedBoard> waiting;     // arrived at a port still busy
    BoardWatcher watcher(m_usb);

    const auto served = [this](const std::string& port) {
        const auto& ports = m_settings.ports;
        return ports.empty() || std::find(ports.begin(), ports.end(), port) != ports.end();
    };
    // Reads failure, so it must be called with the mutex held. taken counts boards started, not
    // finished, so boards in flight already use up the count.
    const auto taking = [&] { return !failure && !m_stopTaking() && (!m_settings.count || taken < *m_settings.count); };
    const auto start = [this, &state](const AttachedBoard& attached, Job& job) {
        // attached is copied because its entry in waiting is erased right after the start. The job
        // can be held by reference, as its unique_ptr keeps it at one address while the map
        // changes.
        job.thread = std::jthread([this, attached, &job, &state] { flashAndRecord(attached, job, state); });
    };

    std::unique_lock lock(mutex);
    bool waitingForSerials = false;
    // Asked with the lock let go: a ledger may take its time to answer. Only this thread
    // changes the maps, so they stay as they are meanwhile.
    const auto serialsReady = [&] {
        if (!m_settings.serialAddress || !m_settings.serialsReady)
            return true;
        // Counts the board about to start plus each running one still without a number. With two
        // boards in flight, one of them already numbered, it asks for 2. A job that failed before
        // getting its number is done and no longer counts.
        std::size_t boards = 1;
        for (const auto& [port, job] : jobs)
            if (!job->done && job->owesSerial)
                ++boards;
        lock.unlock();
        bool ready = false;
        std::exception_ptr error;
        try {
            ready = m_settings.serialsReady(boards);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error) {
            if (!failure)
                failure = error;
            return false;
        }
        // True only when the state flips, since waitingForSerials holds the opposite of the last
        // answer. The sink thus hears of a change once, not at every look.
        if (ready == waitingForSerials) {
            waitingForSerials = !ready;
            m_sink.waitingForSerials(waitingForSerials);
        }
        return ready;
    };
    for (;;) {
        // Erasing a job joins its thread with the mutex held. That cannot deadlock: done is set
        // under the mutex, so a thread seen as done has already released it for the last time.
        std::erase_if(jobs, [](const auto& entry) { return entry.second->done; });
        if (!taking())
            break;
        // The bus is queried without the lock so that the boards' threads can go on reporting
        // meanwhile.
        lock.unlock();
        const BoardWatcher::Changes changes = watcher.changes();
        lock.lock();
        // Departures are handled before arrivals, so a board swapped between two looks first
        // clears its own waiting entry and the new one then takes the place. Comparing the whole
        // board keeps a departure from removing a different board waiting at that port.
        for (const Board& left : changes.left) {
            if (auto it = waiting.find(left.name); it != waiting.end() && it->second.board == left)
                waiting.erase(it);
            if (served(left.name))
                m_sink.left(left.name);
        }
        for (const AttachedBoard& arrived : changes.arrived)
            if (served(arrived.board.name))
                waiting[arrived.board.name] = arrived;
        // taking is asked again for each board, because a start may reach the count and
        // serialsReady may have recorded a failure. With a count of 3 and 2 taken, two waiting
        // boards lead to one start.
        for (auto it = waiting.begin(); it != waiting.end() && taking();) {
            if (jobs.contains(it->first)) {
                ++it;
                continue;
            }
            // Leaves the board in waiting, so it is tried again at the next look.
            if (!serialsReady())
                break;
            auto& job = jobs[it->first];
            job = std::make_unique<Job>();
            ++taken;
            start(it->second, *job);
            it = waiting.erase(it);
        }
        // Releases the lock while waiting, and a finished job ends the wait early so that its port
        // can be reused without the full interval. A spurious wake-up only brings the next look
        // forward.
        state.jobEnded.wait_for(lock, m_settings.pollInterval);
    }
    // The boards in flight finish, whatever stopped the taking.
    state.jobEnded.wait(lock, [&jobs] {
        for (const auto& [port, job] : jobs)
            if (!job->done)
                return false;
        return true;
    });
    // The threads are joined before failure is read, so no lock is needed for it any more.
    lock.unlock();
    jobs.clear();
    if (failure)
        std::rethrow_exception(failure);
}

// Runs the same check as the upload but with a log of its own that is dropped, so only the reason
// is returned.
std::string Station::refusal(const TPIC& image, const Target& target)
{
    LineLog log;
    UploadResult result;
    return upload::refuseUnfitImage(log, image, target, result) ? result.failure : std::string();
}

std::vector<std::string> Station::unwritten(const TPIC& image)
{
    LineLog log;
    upload::noteUnwritten(log, image);
    return log.lines();
}

// Runs on the board's thread and gives its ordinary endings as an outcome through finish.
// Exceptions, such as those of the serial source, are left to flashAndRecord and end the taking
// for the whole station.
StationResult Station::flashBoard(const AttachedBoard& attached, Job& job, std::mutex& sinkMutex)
{
    const auto begin = std::chrono::steady_clock::now();
    const std::string& port = attached.board.name;
    const auto report = [&](StationPhase phase, int percent) {
        std::lock_guard lock(sinkMutex);
        m_sink.progress(port, phase, percent);
    };
    {
        std::lock_guard lock(sinkMutex);
        m_sink.started(port);
    }
    CountingUsb counting(m_usb);
    LineLog log;
    NullMessageBox box;
    NullBootPanel panel;
    DeviceLink link(counting, log, box, 0);
    link.bindBoard(attached.board);

    StationResult result;
    result.port = port;
    // Calls report, which locks the sink's mutex, so it must not be called with that mutex held.
    // The time includes detection and any reading of the serial cells.
    const auto finish = [&](StationOutcome outcome, std::string failure) {
        result.outcome = outcome;
        result.failure = std::move(failure);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        result.exchanges = counting.exchanges();
        result.bytesWritten = counting.bytesWritten();
        report(StationPhase::Done, outcome == StationOutcome::Ok ? 100 : 0);
        return result;
    };
    const auto gone = [&] { return !m_usb.stillAttached(attached.board, DeviceIdString); };
    constexpr const char* kRemoved = "removed during flashing";
    constexpr const char* kStopped = "stopped by a second signal after the exchange in flight";

    report(StationPhase::Detecting, 0);
    if (!CheckForUsbKorbat(link, panel)) {
        // The same order is used after every failed step: a stop is reported as such even if the
        // board is gone as well, and a removed board is not blamed on the transfer.
        if (m_cancelled())
            return finish(StationOutcome::Interrupted, kStopped);
        if (gone())
            return finish(StationOutcome::Removed, kRemoved);
        return finish(StationOutcome::NoBootloader, "no bootloader answered");
    }
    // Has to be read now, because later exchanges, such as reading the serial cells, reuse the
    // receive buffer.
    result.bootloaderVersion = link.ReceiveBuffer[kVersionByte];

    const TPIC* image = &m_image;
    std::unique_ptr<TPIC> numbered;
    if (m_settings.serialAddress) {
        std::optional<std::uint64_t> kept;
        if (m_settings.keepsSerial) {
            std::string failure;
            const auto cells = readSerialCells(link, *m_settings.serialAddress, m_settings.serialFormat.width, failure);
            if (!cells) {
                if (m_cancelled())
                    return finish(StationOutcome::Interrupted, kStopped);
                if (gone())
                    return finish(StationOutcome::Removed, kRemoved);
                return finish(StationOutcome::TransferFailed, failure);
            }
            // keepsSerial is asked only about bytes that decode as a number. Blank cells never
            // reach it and lead to a new number.
            if (const auto held = decodeSerial(m_settings.serialFormat, *cells); held && m_settings.keepsSerial(*held))
                kept = held;
        }
        // Stored as used before the board sees it: a crash may skip a number, never repeat one.
        const std::uint64_t serial = kept ? *kept : m_settings.serials();
        {
            std::lock_guard lock(sinkMutex);
            // Changed under the mutex because the look loop reads it when counting the numbers
            // still owed.
            job.owesSerial = false;
        }
        const auto bytes = encodeSerial(m_settings.serialFormat, serial);
        if (!bytes)
            throw std::runtime_error("serial number " + std::to_string(serial) + " does not fit " +
                                     m_settings.serialFormat.text());
        // The shared image is read by all the boards' threads, so the number goes into a copy
        // owned by this call, which lives until the upload is over.
        numbered = std::make_unique<TPIC>(m_image);
        patchSerial(*numbered, *m_settings.serialAddress, *bytes);
        image = numbered.get();
        result.serial = serial;
        result.serialKept = kept.has_value();
    }

    PortGauge gauge(report);
    const UploadResult upload = FlashImage(link, *image, *m_settings.target, gauge, m_settings.upload);
    switch (upload.status) {
    case UploadResult::Status::Ok:
        return finish(StationOutcome::Ok, "");
    case UploadResult::Status::FlashError:
        return finish(StationOutcome::FlashError, flashErrorText(upload));
    default:
        break;
    }
    // Reached for every status other than Ok and FlashError; the checks then tell a stop or a
    // removal from a real transfer failure.
    if (m_cancelled())
        return finish(StationOutcome::Interrupted, kStopped);
    if (gone())
        return finish(StationOutcome::Removed, kRemoved);
    return finish(StationOutcome::TransferFailed, upload.failure.empty() ? "transfer failed" : upload.failure);
}

} // namespace pindrel

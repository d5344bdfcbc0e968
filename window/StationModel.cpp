/*
 * Runs a board-flashing station behind a window: it checks the settings' text, starts a run on a
 * worker thread and turns the run's reports into one picture that the view draws. The run reports
 * to Sink, which posts each report to the view's thread, so the picture and the tally are changed
 * there without a lock. Towards the worker go only two atomic flags, one to take no more boards
 * and one to interrupt. A run ends when the worker's last task calls finished(), which joins the
 * thread, drops the run and goes back to Stopped.
 */
#include "window/StationModel.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "image/Pic.h"
#include "jobs/ImageRun.h"
#include "jobs/SerialStore.h"
#include "jobs/StationRun.h"
#include "platform/Sha256.h"
#include "protocol/Station.h"
#include "report/Log.h"

namespace pindrel {

namespace {

constexpr std::size_t kFailuresShown = 10;
constexpr std::size_t kHashDigitsShown = 12;
constexpr const char* kWaitingForBoard = "waiting for a board";

// Hours are not wrapped into days: 3725 seconds give "1:02:05", 90000 give "25:00:00".
std::string clockText(std::chrono::seconds elapsed)
{
    const long long s = elapsed.count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// "14:03:12" in UTC, as the log's records have their time: a failure is found there by it.
std::string timeOfDayNow()
{
    // The eleven characters skipped are the date and the T of an ISO time; the next eight are the
    // clock.
    return jobs::isoTimeNow().substr(11, 8);
}

// The fields as the station takes them, or the first setting the tool would refuse, in its words.
struct FieldsRead {
    jobs::StationRequest request;
    std::string problem;
};

// A request with a problem is filled only in part, so callers look at the problem before they use
// it. The serial texts are checked only when numbering is on: a bad text left in a switched-off
// field stops nothing.
FieldsRead readFields(const StationFields& f)
{
    FieldsRead read;
    jobs::StationRequest& r = read.request;
    const auto refuse = [&read](std::string_view option, const std::string& reason) {
        // Only the first reason is kept, so the order of the calls below decides which of several
        // bad settings is named.
        if (read.problem.empty() && !reason.empty())
            read.problem = std::string(option) + ": " + reason;
    };
    r.target = f.target;
    r.fast = f.fast;
    r.log = f.log;
    r.ports = f.ports;
    if (f.log.empty())
        refuse("--log", "no file named");
    if (!f.count.empty()) {
        refuse("--count", jobs::wholeNumberReason(f.count, 1));
        r.count = jobs::wholeNumberOf(f.count, 1);
    }
    if (!f.numbered)
        return read;
    refuse("--serial-at", jobs::addressReason(f.serialAt));
    refuse("--serial-start", jobs::wholeNumberReason(f.serialStart, 0));
    refuse("--serial-step", jobs::wholeNumberReason(f.serialStep, 1));
    refuse("--serial-format", jobs::serialFormatReason(f.serialFormat));
    // The start and the step are dereferenced below without a check of their own, so a refused
    // text has to leave here.
    if (!read.problem.empty())
        return read;
    r.serialAt = jobs::addressOf(f.serialAt);
    r.serialAtText = f.serialAt;
    r.serialStart = *jobs::wholeNumberOf(f.serialStart, 0);
    r.serialStep = *jobs::wholeNumberOf(f.serialStep, 1);
    r.serialFormat = parseSerialFormat(f.serialFormat);
    return read;
}

} // namespace

// The way back from readFields(): values become the text an operator could have typed. Without a
// serial address the serial fields keep their defaults, and sound, which a request does not carry,
// stays on.
StationFields stationFields(const std::string& file, const jobs::StationRequest& request)
{
    StationFields f;
    f.file = file;
    f.target = request.target ? request.target : &kTargets[0];
    f.fast = request.fast;
    f.count = request.count ? std::to_string(*request.count) : std::string();
    f.log = request.log;
    f.ports = request.ports;
    f.numbered = request.serialAt.has_value();
    if (f.numbered) {
        f.serialAt = request.serialAtText;
        f.serialStart = std::to_string(request.serialStart);
        f.serialStep = std::to_string(request.serialStep);
        f.serialFormat = request.serialFormat.text();
    }
    return f;
}

// The firmware file as last read: its image and what the settings show of it.
struct StationModel::Loaded {
    // The file is built from the log and the box, so both are declared before it: members are
    // constructed in the order of their declaration.
    explicit Loaded(const std::string& path) : file(path, log, box) {}
    LineLog log;
    NullMessageBox box;
    ImageFile file;
    std::optional<std::string> problem;
};

// The station's reports, from the boards' threads one at a time, carried to the view's thread.
class StationModel::Sink : public jobs::StationView {
  public:
    explicit Sink(StationModel& model) : m_model(model) {}

    void started(const std::string& port) override
    {
        post([port](StationModel& m) { m.boardStarted(port); });
    }
    void progress(const std::string& port, StationPhase phase, int percent) override
    {
        post([port, phase, percent](StationModel& m) { m.boardProgress(port, phase, percent); });
    }
    // Comes once the record is on the disk.
    void finished(const StationResult& result, std::string_view resultName) override
    {
        // The name is a view of text that may be gone when the task runs, so it is copied into a
        // string.
        post([result, name = std::string(resultName)](StationModel& m) { m.boardFinished(result, name); });
    }
    void left(const std::string& port) override
    {
        post([port](StationModel& m) { m.boardLeft(port); });
    }
    void waitingForLedger(bool waiting) override
    {
        post([waiting](StationModel& m) { m.ledgerWaiting(waiting); });
    }

  private:
    // The flag is read when the task runs, not when it is posted. Task and destructor both run on
    // the view's thread, so the model cannot go away between the check and the call.
    void post(std::function<void(StationModel&)> task)
    {
        m_model.m_view.post([alive = m_model.m_alive, model = &m_model, task = std::move(task)] {
            if (*alive)
                task(*model);
        });
    }

    StationModel& m_model;
};

// Fills the picture but draws nothing. The status stays empty even when the settings would be
// refused; setFields() or a press of Start brings the reason. The class declares m_cancelled ahead
// of m_usb, so the flag is initialised before it is handed over.
StationModel::StationModel(StationWindowView& view, UsbLibrary& usb, StationFields fields, jobs::OutcomeCode code,
                           jobs::StationRequest line)
    : m_view(view), m_usb(usb, m_cancelled), m_code(std::move(code)), m_line(std::move(line))
{
    m_sink = std::make_unique<Sink>(*this);
    m_picture.fields = std::move(fields);
    m_picture.yield = "-";
    m_picture.rate = "-";
    m_picture.elapsed = clockText({});
    loadFile();
    refreshNextSerial(std::nullopt);
    setState(StationState::Stopped);
}

// Both flags go up before the join, so that the run is asked to stop at once. The worker uses the
// run, the sink, the gate and m_usb until it returns, so none of them may be destroyed earlier. It
// may also still post, so the view has to outlive the model.
StationModel::~StationModel()
{
    *m_alive = false;
    m_stopTaking = true;
    m_cancelled = true;
    if (m_worker.joinable())
        m_worker.join();
}

void StationModel::setFields(const StationFields& fields)
{
    if (m_picture.state != StationState::Stopped)
        return;
    // Compared before the fields are replaced: loading parses and hashes the file, which a change
    // of another setting does not need.
    const bool fileChanged = fields.file != m_picture.fields.file;
    m_picture.fields = fields;
    if (fileChanged)
        loadFile();
    refreshNextSerial(std::nullopt);
    m_picture.status = startProblem();
    m_picture.statusIsProblem = !m_picture.status.empty();
    draw();
}

void StationModel::chooseFile()
{
    if (m_picture.state != StationState::Stopped)
        return;
    const FileDialogSetup setup{"firmware file", "*.hex",
                                m_picture.fields.file.empty() ? std::string("*.hex") : m_picture.fields.file, true};
    if (const auto path = m_view.askForFile(setup)) {
        StationFields fields = m_picture.fields;
        fields.file = *path;
        // setFields() looks at the state again, so a path chosen while the station has left
        // Stopped is dropped.
        setFields(fields);
    }
}

// Leaves m_loaded null for an empty path, set with a problem when the file cannot be used, and set
// without one when its image is ready. The facts show the problem or the name, size and hash; a
// path without a separator is shown whole, since npos + 1 is 0.
void StationModel::loadFile()
{
    m_loaded.reset();
    m_picture.fileFacts.clear();
    const std::string& path = m_picture.fields.file;
    if (path.empty())
        return;
    m_loaded = std::make_unique<Loaded>(path);
    if (const auto problem = m_loaded->file.load(false)) {
        m_loaded->problem = *problem;
        m_picture.fileFacts = *problem;
        return;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // The name as given, cut at its last separator: no conversion of its bytes on the way.
    std::string facts = path.substr(path.find_last_of("/\\") + 1);
    if (!error)
        facts += ", " + std::to_string(size) + " bytes";
    // A size that cannot be read is only left out of the facts, but a failed hash becomes the
    // file's problem, and startProblem() then refuses to start.
    try {
        facts += ", SHA-256 " + fileSha256(path).substr(0, kHashDigitsShown);
    } catch (const std::exception& e) {
        m_loaded->problem = e.what();
        facts = e.what();
    }
    m_picture.fileFacts = facts;
}

// The order matters: the image is dereferenced for the target's check, so a file that is missing
// or failed to load must have been turned away before. The typed fields come last.
std::string StationModel::startProblem() const
{
    if (m_picture.fields.file.empty())
        return "no firmware file chosen";
    if (!m_loaded || m_loaded->problem)
        return m_loaded ? *m_loaded->problem : "the firmware file could not be loaded";
    if (const std::string refusal = Station::refusal(*m_loaded->file.image, *m_picture.fields.target); !refusal.empty())
        return refusal;
    return readFields(m_picture.fields).problem;
}

// Shows the number given, or without one works it out from the settings, as before a run. Settings
// with a problem leave the text empty, since no series can be built from them.
void StationModel::refreshNextSerial(std::optional<std::uint64_t> next)
{
    m_picture.nextSerial.clear();
    if (!m_picture.fields.numbered)
        return;
    if (!next) {
        const FieldsRead read = readFields(m_picture.fields);
        if (!read.problem.empty())
            return;
        // With a ledger the log is not asked for a next number.
        if (m_line.ledger) {
            m_picture.nextSerial = "serial numbers from the ledger";
            return;
        }
        const jobs::StationRequest& r = read.request;
        next = jobs::SerialStore::peekNext(r.log,
                                           jobs::SerialSeries{r.serialStart, r.serialStep, r.serialFormat,
                                                              static_cast<std::uint32_t>(r.serialAt.value_or(0))},
                                           m_line.serialLedger);
    }
    if (next)
        m_picture.nextSerial = "next serial " + std::to_string(*next);
}

// Each press goes one step further: Running to Draining, Draining to Interrupting, where further
// presses do nothing. start() draws on each of its paths, so that case returns instead of drawing
// twice.
void StationModel::pressButton()
{
    switch (m_picture.state) {
    case StationState::Stopped:
        start();
        return;
    case StationState::Running:
        m_stopTaking = true;
        setState(StationState::Draining);
        break;
    case StationState::Draining:
        m_cancelled = true;
        setState(StationState::Interrupting);
        break;
    case StationState::Interrupting:
        return;
    }
    draw();
}

// A refusal leaves the last run's tiles, failures and counters on show: they are cleared only once
// the new run has been built.
void StationModel::start()
{
    // The file is read again: what is flashed and what the records name is the file as it is now.
    loadFile();
    std::string problem = startProblem();
    const FieldsRead read = readFields(m_picture.fields);
    if (problem.empty()) {
        jobs::StationRequest request = read.request;
        // These have no field in the window, so they come from the command line's request.
        request.kept = m_line.kept;
        request.ledger = m_line.ledger;
        request.ledgerBlock = m_line.ledgerBlock;
        request.serialLedger = m_line.serialLedger;
        try {
            // loadFile() is reached only while stopped, so the image given to the run stays in
            // place until the run is over.
            m_run = std::make_unique<jobs::StationRun>(*m_loaded->file.image, m_picture.fields.file,
                                                       m_loaded->file.loader.HexFileName, request);
        } catch (const std::exception& e) {
            problem = e.what();
        }
    }
    if (!problem.empty()) {
        m_picture.status = problem;
        m_picture.statusIsProblem = true;
        draw();
        return;
    }
    m_picture.tiles.clear();
    m_picture.failures.clear();
    m_picture.yield = "-";
    m_picture.rate = "-";
    m_count = read.request.count;
    m_tally.emplace();
    m_started = Clock::now();
    // Lowered before the worker starts: flags still up from the last stop would end the new run at
    // once.
    m_stopTaking = false;
    m_cancelled = false;
    setState(StationState::Running);
    // Comes after setState(), whose running status this notice replaces.
    if (const auto& torn = m_run->tornLastLine())
        m_picture.status =
            m_picture.fields.log + ": " + *torn + "; it is left as it is, and new records start on a line of their own";
    refreshNextSerial(m_run->nextSerial());
    drawCounters(m_started);
    draw();
    // The run is captured as a plain pointer; finished() joins the worker before it destroys the
    // run.
    m_worker = std::thread([this, run = m_run.get(), alive = m_alive] {
        const jobs::StationRunEnd end = run->run(
            m_usb, *m_sink, nullptr, m_gate, m_code, [this] { return m_stopTaking.load(); },
            [this] { return m_cancelled.load(); });
        // Posted after run() has returned, so a view that keeps the order of its tasks handles it
        // behind the reports posted during the run.
        m_view.post([this, alive, end] {
            if (*alive)
                finished(end.error, end.passed + end.failed);
        });
    });
}

void StationModel::finished(std::exception_ptr error, std::size_t results)
{
    m_worker.join();
    const bool cancelled = m_cancelled.load();
    const bool asked = m_stopTaking.load();
    // The next serial is read while the run still exists; the line after destroys it.
    refreshNextSerial(m_run->nextSerial());
    m_run.reset();
    drawCounters(Clock::now());
    setState(StationState::Stopped);
    m_picture.statusIsProblem = error != nullptr;
    // An interrupted run has both flags up, so cancelled is tested before asked. An error outranks
    // both.
    if (error)
        m_picture.status = "stopped: " + jobs::errorText(error);
    else if (cancelled)
        m_picture.status = "stopped: the boards in flight were stopped after their exchange in flight";
    else if (asked)
        m_picture.status = "stopped: the boards in flight finished";
    else if (m_count)
        m_picture.status = "batch done: " + std::to_string(results) + " boards";
    draw();
    // Comes last, when the state is already Stopped: a closeRequested() made by the closing window
    // then returns true.
    if (m_closeWhenStopped)
        m_view.closeWindow();
}

bool StationModel::closeRequested()
{
    if (m_picture.state == StationState::Stopped)
        return true;
    // The tally exists here, since start() makes it before the state leaves Stopped.
    std::size_t inFlight = 0;
    for (const auto& [port, state] : m_tally->ports())
        inFlight += state.busy ? 1 : 0;
    // Raised before the question, so that no new board is taken while the operator thinks about
    // it.
    m_closeWhenStopped = true;
    m_stopTaking = true;
    // A board taken whose start has not reached the window yet finishes as with Stop.
    if (inFlight == 0) {
        if (m_picture.state == StationState::Running)
            setState(StationState::Draining);
        draw();
        return false;
    }
    // Once the boards are being interrupted there is nothing left to ask, and the close just waits
    // for them.
    if (!m_cancelled &&
        !m_view.confirm(std::to_string(inFlight) + (inFlight == 1 ? " board is" : " boards are") +
                        " being flashed. Stop after the exchange in flight and close? A board stopped so gets no "
                        "mark and must be flashed again.")) {
        m_closeWhenStopped = false;
        // Staying takes back only what this call did: a running station takes boards again, a
        // draining one goes on draining.
        m_stopTaking = m_picture.state != StationState::Running;
        return false;
    }
    m_cancelled = true;
    setState(StationState::Interrupting);
    draw();
    return false;
}

void StationModel::tick(Clock::time_point now)
{
    // After a stop the elapsed time stays at what finished() drew.
    if (m_picture.state == StationState::Stopped)
        return;
    drawCounters(now);
    draw();
}

// Makes the tile at the port's first report. The reference holds only until another tile is added,
// which may move them all.
StationTile& StationModel::tileOf(const std::string& port)
{
    for (StationTile& tile : m_picture.tiles)
        if (tile.port == port)
            return tile;
    StationTile& tile = m_picture.tiles.emplace_back();
    tile.port = port;
    return tile;
}

void StationModel::boardStarted(const std::string& port)
{
    m_tally->started(port);
    StationTile& tile = tileOf(port);
    tile.look = TileLook::Flashing;
    tile.phase = jobs::stationPhaseName(StationPhase::Detecting);
    tile.percent = 0;
    tile.serial.clear();
    tile.result.clear();
    tile.reason.clear();
    draw();
}

void StationModel::boardProgress(const std::string& port, StationPhase phase, int percent)
{
    // The tally decides whether a report changes anything; a refused one costs no redraw.
    if (!m_tally->progress(port, phase, percent))
        return;
    StationTile& tile = tileOf(port);
    tile.look = TileLook::Flashing;
    tile.phase = jobs::stationPhaseName(phase);
    tile.percent = percent;
    draw();
}

void StationModel::boardFinished(const StationResult& result, const std::string& resultName)
{
    m_tally->finished(result, resultName);
    const bool passed = result.outcome == StationOutcome::Ok;
    StationTile& tile = tileOf(result.port);
    tile.look = passed ? TileLook::Passed : TileLook::Failed;
    tile.phase.clear();
    // A failed board's tile keeps the percent it had reached.
    tile.percent = passed ? 100 : tile.percent;
    tile.serial = result.serial ? "serial " + std::to_string(*result.serial) : std::string();
    tile.result = passed ? "OK" : "FAILED";
    // The failure's own text comes first; without one the result's name stands in, so the reason
    // is not left blank for want of a text.
    tile.reason = passed ? std::string() : result.failure.empty() ? resultName : result.failure;
    if (!passed) {
        // Newest first: the eleventh failure goes in at the front and the oldest drops off the
        // end.
        m_picture.failures.insert(m_picture.failures.begin(),
                                  StationFailure{timeOfDayNow(), result.port,
                                                 result.serial ? std::to_string(*result.serial) : std::string(),
                                                 tile.reason});
        if (m_picture.failures.size() > kFailuresShown)
            m_picture.failures.pop_back();
    }
    if (m_run)
        refreshNextSerial(m_run->nextSerial());
    drawCounters(Clock::now());
    if (m_picture.fields.sound)
        m_view.playSound(passed ? StationSound::Passed : StationSound::Failed);
    draw();
}

// A passed board taken away frees its port: the tile waits for the next one. A failure stays
// red until the next board starts there, so that nobody misses it.
void StationModel::boardLeft(const std::string& port)
{
    // Searched here rather than through tileOf(), which would make a tile for a port that has
    // none.
    const auto tile = std::find_if(m_picture.tiles.begin(), m_picture.tiles.end(),
                                   [&port](const StationTile& t) { return t.port == port; });
    if (tile == m_picture.tiles.end() || tile->look != TileLook::Passed)
        return;
    tile->look = TileLook::Waiting;
    tile->phase = kWaitingForBoard;
    tile->percent = 0;
    tile->serial.clear();
    tile->result.clear();
    tile->reason.clear();
    draw();
}

// Only while running: a stop under way says so instead.
void StationModel::ledgerWaiting(bool waiting)
{
    if (m_picture.state != StationState::Running)
        return;
    m_picture.status = waiting ? "waiting for the ledger: no new board is taken until it gives serial numbers"
                               : "running: plug in boards";
    m_picture.statusIsProblem = waiting;
    draw();
}

// Changes the picture without drawing it. Stopped sets no status, so that finished() and
// setFields() can say why the station stands still.
void StationModel::setState(StationState state)
{
    m_picture.state = state;
    m_picture.settingsEditable = state == StationState::Stopped;
    m_picture.buttonEnabled = state != StationState::Interrupting;
    switch (state) {
    case StationState::Stopped:
        m_picture.button = "Start";
        break;
    case StationState::Running:
        m_picture.button = "Stop";
        m_picture.status = "running: plug in boards";
        m_picture.statusIsProblem = false;
        break;
    case StationState::Draining:
        m_picture.button = "Stop now";
        m_picture.status = "stopping: no new boards; the boards in flight finish";
        break;
    case StationState::Interrupting:
        m_picture.button = "Stop now";
        m_picture.status = "stopping now: the boards in flight stop after their exchange in flight";
        break;
    }
}

// Before the first start there is no tally, and the dashes set by the constructor stay.
void StationModel::drawCounters(Clock::time_point now)
{
    if (!m_tally)
        return;
    m_picture.passed = m_tally->passed();
    m_picture.failed = m_tally->failed();
    m_picture.yield = jobs::yieldText(m_tally->yieldPercent());
    char text[32];
    // Without a rate the text stays as it was, which after start() is the dash.
    if (const auto rate = m_tally->boardsPerHour(now)) {
        std::snprintf(text, sizeof text, "%.0f boards/h", *rate);
        m_picture.rate = text;
    }
    const std::size_t results = m_picture.passed + m_picture.failed;
    m_picture.batch = m_count ? std::to_string(results) + " of " + std::to_string(*m_count) : std::string();
    m_picture.elapsed = clockText(std::chrono::duration_cast<std::chrono::seconds>(now - m_started));
}

// The view gets the whole picture each time, so callers complete their changes before they call
// this.
void StationModel::draw()
{
    m_view.draw(m_picture);
}

} // namespace pindrel

// The station window's model on a recording view, against the simulated bench: what the tiles,
// counters and the button show, and that each result is in the log before its tile shows it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/GateUsb.h"
#include "../support/TempDir.h"
#include "PostedTasks.h"
#include "device/sim/SimBench.h"
#include "jobs/MemoryLedger.h"
#include "window/StationModel.h"

namespace pindrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Two program bytes at 0x800; everything else blank, so a serial number fits at 0x2000.
constexpr const char* kProgramHex = ":020800000102F3\r\n:00000001FF\r\n";

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Json> records(const std::string& path)
{
    std::vector<Json> lines;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(Json::parse(line));
    return lines;
}

const char* lookName(TileLook look)
{
    switch (look) {
    case TileLook::Waiting:
        return "waiting";
    case TileLook::Flashing:
        return "flashing";
    case TileLook::Passed:
        return "passed";
    case TileLook::Failed:
        return "failed";
    }
    return "?";
}

// Notes every picture, sound and question; runs posted tasks only when the test pumps them.
// At each picture it reads the log, so a test can see what was on the disk when a tile changed.
class RecordingStationView : public StationWindowView {
  public:
    std::vector<StationPicture> pictures;
    std::vector<std::size_t> logLinesAtPicture;
    std::vector<std::string> sounds;
    std::vector<std::string> questions;
    bool answer = true;
    bool closed = false;
    std::deque<std::optional<std::string>> fileAnswers;
    std::string logPath;

    void draw(const StationPicture& picture) override
    {
        pictures.push_back(picture);
        const std::string log = logPath.empty() ? std::string() : readText(logPath);
        logLinesAtPicture.push_back(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')));
    }
    void playSound(StationSound sound) override { sounds.push_back(sound == StationSound::Passed ? "pass" : "fail"); }
    std::optional<std::string> askForFile(const FileDialogSetup&) override
    {
        auto file = fileAnswers.front();
        fileAnswers.pop_front();
        return file;
    }
    bool confirm(std::string_view question) override
    {
        questions.emplace_back(question);
        return answer;
    }
    void closeWindow() override { closed = true; }
    void post(std::function<void()> task) override { m_tasks.post(std::move(task)); }
    void pumpUntil(const std::function<bool()>& done) { m_tasks.pumpUntil(done); }

    const StationPicture& last() const
    {
        if (pictures.empty())
            throw std::logic_error("nothing drawn yet");
        return pictures.back();
    }

  private:
    PostedTasks m_tasks;
};

// A model on a simulated bench that plays a plan, with its file and log in a fresh folder.
struct Bench {
    explicit Bench(const std::string& plan, const std::vector<std::string>& faults = {})
    {
        std::ofstream(dir.file("fw.hex"), std::ios::binary) << kProgramHex;
        SimBenchSettings settings;
        settings.plan = parseSimPlan(plan);
        for (const std::string& f : faults)
            settings.faults.push_back(parseSimFault(f));
        bench = std::make_unique<SimBench>(settings);
        fields.file = dir.file("fw.hex");
        fields.log = dir.file("line.jsonl");
        view.logPath = fields.log;
    }

    StationModel& model(UsbLibrary* usb = nullptr)
    {
        made = std::make_unique<StationModel>(view, usb ? *usb : *bench, fields,
                                              [](StationOutcome o) { return o == StationOutcome::Ok ? 0 : 5; });
        return *made;
    }
    bool stopped() const { return view.last().state == StationState::Stopped; }
    std::vector<std::string> tiles() const
    {
        std::vector<std::string> shown;
        for (const StationTile& t : view.last().tiles)
            shown.push_back(t.port + " " + lookName(t.look));
        return shown;
    }

    TempDir dir;
    std::unique_ptr<SimBench> bench;
    StationFields fields;
    RecordingStationView view;
    std::unique_ptr<StationModel> made;
};

struct RunCase {
    const char* name;
    const char* plan;
    std::vector<std::string> faults;
    const char* count;
    std::vector<std::string> tiles; // port and look, in the order the ports first had a board
    std::size_t passed;
    std::size_t failed;
    std::vector<std::string> sounds; // in the order of the results
    bool together = false;           // the boards came at once: the order of their tiles and sounds may vary
};

std::vector<std::string> sorted(std::vector<std::string> words)
{
    std::sort(words.begin(), words.end());
    return words;
}

class StationModelRun : public ::testing::TestWithParam<RunCase> {};

// A batch to its size: the tiles in the order the boards came, each result counted, sounded
// and in the log before its tile showed it.
TEST_P(StationModelRun, ShowsEachBoardAsTheLogHasIt)
{
    const RunCase& c = GetParam();
    Bench b(c.plan, c.faults);
    b.fields.count = c.count;
    StationModel& model = b.model();
    model.pressButton();
    ASSERT_EQ(b.view.last().button, "Stop") << b.view.last().status;
    EXPECT_FALSE(b.view.last().settingsEditable);
    b.view.pumpUntil([&] { return b.stopped(); });

    EXPECT_EQ(c.together ? sorted(b.tiles()) : b.tiles(), c.tiles);
    EXPECT_EQ(b.view.last().passed, c.passed);
    EXPECT_EQ(b.view.last().failed, c.failed);
    EXPECT_EQ(b.view.last().batch, std::string(c.count) + " of " + c.count);
    EXPECT_EQ(b.view.last().button, "Start");
    EXPECT_TRUE(b.view.last().settingsEditable);
    EXPECT_EQ(c.together ? sorted(b.view.sounds) : b.view.sounds, c.sounds);
    EXPECT_EQ(b.view.last().failures.size(), c.failed);
    const std::vector<Json> log = records(b.fields.log);
    ASSERT_EQ(log.size(), c.passed + c.failed);

    // Every picture that shows n results comes when the log holds at least n records.
    for (std::size_t i = 0; i < b.view.pictures.size(); ++i) {
        const StationPicture& p = b.view.pictures[i];
        EXPECT_GE(b.view.logLinesAtPicture[i], p.passed + p.failed) << "picture " << i;
    }
    // The failures' reasons are the records' words: the failure, or the result when it has none.
    for (const StationFailure& f : b.view.last().failures) {
        const auto record = std::find_if(log.begin(), log.end(), [&](const Json& r) { return r["port"] == f.port; });
        ASSERT_NE(record, log.end());
        const std::string failure = record->at("failure");
        EXPECT_EQ(f.reason, failure.empty() ? record->at("result").get<std::string>() : failure);
    }
}

INSTANTIATE_TEST_SUITE_P(Station, StationModelRun,
                         ::testing::Values(RunCase{"OneAfterAnother",
                                                   "attach@0:1-2,attach@0.6:1-1",
                                                   {},
                                                   "2",
                                                   {"1-2 passed", "1-1 passed"},
                                                   2,
                                                   0,
                                                   {"pass", "pass"}},
                                           RunCase{"OneFailsTogether",
                                                   "attach@0:1-1,attach@0:1-2",
                                                   {"stuck@0x800:1-2"},
                                                   "2",
                                                   {"1-1 passed", "1-2 failed"},
                                                   1,
                                                   1,
                                                   {"fail", "pass"},
                                                   true},
                                           RunCase{"RemovedDuringItsFlashAndPluggedBack",
                                                   "attach@0:1-1,detach@0.8:1-1,attach@1.0:1-1",
                                                   {"unplug@200:1-1"},
                                                   "2",
                                                   {"1-1 passed"},
                                                   1,
                                                   1,
                                                   {"fail", "pass"}},
                                           // The passed board taken away leaves its tile waiting;
                                           // the failed one leaves its tile red.
                                           RunCase{"BoardsTakenAway",
                                                   "attach@0:1-1,attach@0:1-2,detach@1.5:1-1,detach@1.5:1-2,"
                                                   "attach@2:1-3",
                                                   {"stuck@0x800:1-2"},
                                                   "3",
                                                   {"1-1 waiting", "1-2 failed", "1-3 passed"},
                                                   2,
                                                   1,
                                                   {"fail", "pass", "pass"},
                                                   true}),
                         [](const auto& param) { return std::string(param.param.name); });

// Stop takes no new board and lets the one in flight finish; Stop now interrupts it after its
// exchange in flight, with no mark; closing asks first, then behaves like Stop now.
struct StopCase {
    const char* name;
    int presses; // of the button while the board is held in flight; 0: the window is closed
    bool answer; // to the close's question
    const char* result;
    const char* status;
};

class StationModelStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(StationModelStop, EndsTheBoardsInFlightAsAsked)
{
    const StopCase& c = GetParam();
    Bench b("attach@0:1-1,attach@2:1-2");
    GateUsb gate(*b.bench, 12); // holds the first board in the middle of its flash
    StationModel& model = b.model(&gate);
    b.view.answer = c.answer;
    model.pressButton();
    gate.waitUntilHeld();
    b.view.pumpUntil([&] { return !b.view.last().tiles.empty(); });
    if (c.presses == 0) {
        EXPECT_FALSE(model.closeRequested());
        ASSERT_EQ(b.view.questions.size(), 1u);
        EXPECT_THAT(b.view.questions[0], HasSubstr("being flashed"));
    }
    for (int i = 0; i < c.presses; ++i)
        model.pressButton();
    const std::string button = b.view.last().button;
    gate.release();
    b.view.pumpUntil([&] { return b.stopped(); });

    EXPECT_EQ(button, "Stop now");
    EXPECT_EQ(b.view.last().status, c.status);
    EXPECT_EQ(b.view.closed, c.presses == 0 && c.answer);
    const std::vector<Json> log = records(b.fields.log);
    // The board held in flight has its result; the one that waited was never taken.
    ASSERT_EQ(log.size(), 1u) << readText(b.fields.log);
    EXPECT_EQ(log[0]["result"], c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Station, StationModelStop,
    ::testing::Values(StopCase{"Stop", 1, true, "ok", "stopped: the boards in flight finished"},
                      StopCase{"StopNow", 2, true, "interrupted",
                               "stopped: the boards in flight were stopped after their exchange in flight"},
                      StopCase{"CloseInFlight", 0, true, "interrupted",
                               "stopped: the boards in flight were stopped after their exchange in flight"}),
    [](const auto& param) { return std::string(param.param.name); });

// Saying no to the close's question leaves the station running.
TEST(StationModel, ACloseRefusedLeavesTheStationRunning)
{
    Bench b("attach@0:1-1");
    GateUsb gate(*b.bench, 12);
    StationModel& model = b.model(&gate);
    b.view.answer = false;
    model.pressButton();
    gate.waitUntilHeld();
    b.view.pumpUntil([&] { return !b.view.last().tiles.empty(); });
    EXPECT_FALSE(model.closeRequested());
    EXPECT_EQ(b.view.last().state, StationState::Running);
    model.pressButton();
    gate.release();
    b.view.pumpUntil([&] { return b.stopped(); });
    EXPECT_FALSE(b.view.closed);
    EXPECT_EQ(records(b.fields.log).at(0)["result"], "ok");
}

// A ledger out of reach holds the board back, and the status says so until it answers; then the
// board is flashed with the ledger's number.
TEST(StationModel, SaysItWaitsForTheLedgerUntilItAnswers)
{
    Bench b("attach@0:1-1");
    b.fields.count = "1";
    b.fields.numbered = true;
    b.fields.serialAt = "0x2000";
    b.fields.serialStart = "1000";
    test::MemoryBooks books;
    books.reachable = false;
    jobs::StationRequest line;
    line.ledger = [&books](const jobs::SerialSeries&, const std::string& station) {
        return std::make_unique<test::MemoryLedger>(books, station);
    };
    StationModel model(
        b.view, *b.bench, b.fields, [](StationOutcome) { return 0; }, line);
    EXPECT_EQ(model.picture().nextSerial, "serial numbers from the ledger");
    model.pressButton();
    b.view.pumpUntil([&] { return b.view.last().statusIsProblem; });
    EXPECT_EQ(b.view.last().status, "waiting for the ledger: no new board is taken until it gives serial numbers");
    EXPECT_TRUE(b.view.last().tiles.empty()) << "no board was taken";
    books.reachable = true;
    b.view.pumpUntil([&] { return b.stopped(); });
    const auto log = records(b.fields.log);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["serial"], 1) << "the ledger's first number";
    EXPECT_EQ(books.count("committed"), 1u);
}

// Numbered boards: each tile shows the number its record has, and the next one is shown.
TEST(StationModel, SerialNumbersAreShownAsLogged)
{
    Bench b("attach@0:1-1,attach@0.4:1-2,attach@0.8:1-3");
    b.fields.count = "3";
    b.fields.numbered = true;
    b.fields.serialAt = "0x2000";
    b.fields.serialStart = "1000";
    b.fields.serialStep = "5";
    StationModel& model = b.model();
    EXPECT_EQ(model.picture().nextSerial, "next serial 1000");
    model.pressButton();
    b.view.pumpUntil([&] { return b.stopped(); });

    std::map<std::string, std::string> logged;
    for (const Json& r : records(b.fields.log))
        logged[r["port"]] = "serial " + std::to_string(r["serial"].get<std::uint64_t>());
    ASSERT_EQ(logged.size(), 3u);
    for (const StationTile& t : b.view.last().tiles)
        EXPECT_EQ(t.serial, logged.at(t.port)) << t.port;
    EXPECT_EQ(b.view.last().nextSerial, "next serial 1015");
    // A window opened later on the same log reads the next number from its state.
    EXPECT_EQ(b.model().picture().nextSerial, "next serial 1015");
}

// The settings the tool refuses, refused with its words before anything starts; nothing is
// written and the settings stay editable.
struct RefusalCase {
    const char* name;
    std::function<void(StationFields&)> set;
    const char* text; // {log} stands for the log's path
};

class StationModelRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StationModelRefusal, RefusesWithTheToolsWords)
{
    const RefusalCase& c = GetParam();
    Bench b("attach@0:1-1");
    c.set(b.fields);
    StationModel& model = b.model();
    model.pressButton();
    EXPECT_EQ(b.view.last().state, StationState::Stopped);
    EXPECT_TRUE(b.view.last().statusIsProblem);
    std::string text = c.text;
    for (auto at = text.find("{log}"); at != std::string::npos; at = text.find("{log}"))
        text.replace(at, 5, b.fields.log);
    EXPECT_EQ(b.view.last().status, text);
    if (b.fields.log != b.fields.file) {
        EXPECT_FALSE(std::filesystem::exists(b.fields.log));
    }
    EXPECT_EQ(readText(b.fields.file), kProgramHex);
}

void numbered(StationFields& f, const char* at, const char* start, const char* step, const char* format)
{
    f.numbered = true;
    f.serialAt = at;
    f.serialStart = start;
    f.serialStep = step;
    f.serialFormat = format;
}

INSTANTIATE_TEST_SUITE_P(
    Station, StationModelRefusal,
    ::testing::Values(
        RefusalCase{"CountZero", [](StationFields& f) { f.count = "0"; }, "--count: '0' is not a whole number from 1"},
        RefusalCase{"CountNotANumber", [](StationFields& f) { f.count = "ten"; },
                    "--count: 'ten' is not a whole number from 1"},
        RefusalCase{"AddressNotANumber", [](StationFields& f) { numbered(f, "zz", "1", "1", "u16le"); },
                    "--serial-at: 'zz' is not an address (decimal or 0x...)"},
        RefusalCase{"StepZero", [](StationFields& f) { numbered(f, "0x2000", "1", "0", "u16le"); },
                    "--serial-step: '0' is not a whole number from 1"},
        RefusalCase{"UnknownFormat", [](StationFields& f) { numbered(f, "0x2000", "1", "1", "u17"); },
                    "--serial-format: 'u17' is not a serial format (u16le, u32le or ascii:WIDTH, WIDTH 1 to 20)"},
        RefusalCase{"StartTooLarge", [](StationFields& f) { numbered(f, "0x2000", "70000", "1", "u16le"); },
                    "--serial-start: 70000 does not fit u16le"},
        RefusalCase{"OnTheProgram", [](StationFields& f) { numbered(f, "0x800", "1", "1", "u16le"); },
                    "--serial-at 0x0800: the file holds 0x01 at 0x0800, where the serial goes: its cells must be "
                    "blank (0xFF)"},
        RefusalCase{"LogIsTheFirmware", [](StationFields& f) { f.log = f.file; },
                    "--log {log}: it is the firmware file {log}, which the station must not write to"}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace pindrel::test

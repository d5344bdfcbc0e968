// The station's records: written to the disk before they are shown, with every field a record
// has, and shown even when the log refuses one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "jobs/RecordGate.h"
#include "jobs/StationJournal.h"
#include "jobs/StationRecorder.h"
#include "report/Error.h"

using namespace pindrel;
using namespace pindrel::jobs;
using ::testing::HasSubstr;

namespace {

// Both ends of the recorder write into one list, so the order shows.
struct Events {
    // Entries read "log 1-1" from the writer and "show 1-1 ok" from the view.
    std::vector<std::string> list;
};

// Plays the log. It parses each record, so text that is not JSON or has no port throws here, and
// it notes only the port.
class FakeWriter : public RecordWriter {
  public:
    explicit FakeWriter(Events& events) : m_events(events) {}
    void write(std::string_view record) override
    {
        // Thrown before the entry is added, so a refused record leaves no trace in the list.
        if (fail)
            throw FileAccessError("cannot append to log.jsonl: No space left on device");
        m_events.list.push_back("log " + nlohmann::json::parse(record)["port"].get<std::string>());
    }
    bool fail = false;

  private:
    Events& m_events;
};

// What the front end would show: every record as it came.
class ShownRecords : public RecordWriter {
  public:
    void write(std::string_view record) override { lines.emplace_back(record); }
    std::vector<std::string> lines;
};

// Notes finished results only; started and progress calls leave the list alone, so they cannot
// disturb the order being compared.
class FakeView : public StationView {
  public:
    explicit FakeView(Events& events) : m_events(events) {}
    void started(const std::string&) override {}
    void progress(const std::string&, StationPhase, int) override {}
    void finished(const StationResult& result, std::string_view name) override
    {
        m_events.list.push_back("show " + result.port + " " + std::string(name));
    }

  private:
    Events& m_events;
};

// Fields other than the port and outcome keep their defaults; a test sets the ones it looks at.
StationResult resultAt(const std::string& port, StationOutcome outcome)
{
    StationResult r;
    r.port = port;
    r.outcome = outcome;
    return r;
}

// A code for every outcome, none of them 0.
int codeOf(StationOutcome outcome)
{
    return 40 + static_cast<int>(outcome);
}

} // namespace

TEST(StationRecorder, ShowsAResultOnlyOnceTheLogHasIt)
{
    // Declared ahead of the writer and the view because both keep a reference to it and must not
    // outlive it.
    Events events;
    FakeWriter writer(events);
    FakeView view(events);
    RecordGate gate;
    StationRecorder recorder(writer, view, nullptr, gate, StationFacts{}, codeOf);
    recorder.result(resultAt("1-1", StationOutcome::Ok));
    recorder.result(resultAt("1-2", StationOutcome::Removed));
    EXPECT_EQ(events.list, (std::vector<std::string>{"log 1-1", "show 1-1 ok", "log 1-2", "show 1-2 removed"}));

    writer.fail = true;
    // The writer throws FileAccessError, and the recorder passes it on as StationLogError.
    EXPECT_THROW(recorder.result(resultAt("1-3", StationOutcome::Ok)), StationLogError);
    EXPECT_EQ(events.list.size(), 4u) << "a result the log does not hold is not shown";
    // The refused 1-3 is in neither count, although its outcome was Ok: the one pass is 1-1 and
    // the one failure is the removed 1-2.
    EXPECT_EQ(recorder.passed(), 1u);
    EXPECT_EQ(recorder.failed(), 1u);
}

TEST(StationRecorder, ARecordCarriesEveryField)
{
    Events events;
    FakeWriter writer(events);
    FakeView view(events);
    RecordGate gate;
    // The facts are given by position: host, file, its SHA-256, target, and a flag that comes out
    // as mode "fast". Swapping two of the strings would still compile, and the checks below would
    // catch it.
    StationRecorder recorder(writer, view, nullptr, gate, StationFacts{"bench", "/x/fw.hex", "ab12", "2455", true},
                             codeOf);
    StationResult r = resultAt("1-4.2", StationOutcome::FlashError);
    r.failure = "Flash-Error: 1 byte differs";
    r.bootloaderVersion = 2;
    r.serial = 1001;
    r.seconds = 1.5;
    r.exchanges = 40;
    r.bytesWritten = 512;
    const std::string line = recorder.recordFor(r);
    // The log holds one record per line, so a raw newline inside a record would split it in two.
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    const nlohmann::json record = nlohmann::json::parse(line);
    EXPECT_EQ(record["host"], "bench");
    EXPECT_EQ(record["port"], "1-4.2");
    EXPECT_EQ(record["bootloaderVersion"], 2);
    EXPECT_EQ(record["file"], "/x/fw.hex");
    EXPECT_EQ(record["fileSha256"], "ab12");
    EXPECT_EQ(record["target"], "2455");
    EXPECT_EQ(record["mode"], "fast");
    EXPECT_EQ(record["serial"], 1001);
    EXPECT_EQ(record["result"], "flash-error");
    EXPECT_EQ(record["failure"], "Flash-Error: 1 byte differs");
    // The exit code comes from the function handed to the constructor, not from a table inside the
    // recorder.
    EXPECT_EQ(record["exitCode"], codeOf(StationOutcome::FlashError));
    // 1.5 has an exact binary form, so plain equality holds after the trip through text.
    EXPECT_EQ(record["seconds"], 1.5);
    EXPECT_EQ(record["exchanges"], 40);
    EXPECT_EQ(record["bytesWritten"], 512);
    const std::string time = record["time"];
    // Ten characters of date, the T, eight of time, four for the point and milliseconds, and the Z
    // make 24, as in 2026-12-16T18:40:12.345Z.
    EXPECT_EQ(time.size(), 24u) << time;
    EXPECT_EQ(time.back(), 'Z') << time;
    EXPECT_EQ(time[10], 'T') << time;
}

// A record the log cannot take is still shown: with the shown records and in the error.
TEST(StationRecorder, ARecordTheLogRefusesIsShownInTheError)
{
    Events events;
    FakeWriter writer(events);
    writer.fail = true;
    FakeView view(events);
    ShownRecords shown;
    RecordGate gate;
    StationRecorder recorder(writer, view, &shown, gate, StationFacts{}, codeOf);
    StationResult r = resultAt("1-1", StationOutcome::Ok);
    r.serial = 1000;
    // Caught by hand because the message is examined. ADD_FAILURE does not leave the test, so the
    // shown record is checked even if nothing was thrown.
    try {
        recorder.result(r);
        ADD_FAILURE() << "no error";
    } catch (const StationLogError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot append to log.jsonl: No space left on device"));
        // The record's own text is in the message, so a serial number already given to a board can
        // still be recovered from the error.
        EXPECT_THAT(e.what(), HasSubstr("\"serial\":1000"));
    }
    // Asserted because the lines below index the first element.
    ASSERT_EQ(shown.lines.size(), 1u);
    ASSERT_TRUE(nlohmann::json::accept(shown.lines[0])) << shown.lines[0];
    EXPECT_EQ(nlohmann::json::parse(shown.lines[0])["serial"], 1000);
}

// Each board started owes its record until the log has it, or refused it; a last stop waits
// for that.
TEST(StationRecorder, ABoardOwesItsRecordUntilTheLogTakesIt)
{
    Events events;
    FakeWriter writer(events);
    FakeView view(events);
    RecordGate gate;
    StationRecorder recorder(writer, view, nullptr, gate, StationFacts{}, codeOf);
    // Each now() call gives a deadline that has passed by the time it is used, so waitSettled
    // reports the present state instead of blocking the test.
    const auto now = std::chrono::steady_clock::now;
    recorder.started("1-1");
    recorder.started("1-2");
    EXPECT_FALSE(gate.waitSettled(now()));
    recorder.result(resultAt("1-1", StationOutcome::Ok));
    EXPECT_FALSE(gate.waitSettled(now())) << "1-2 still owes its record";
    writer.fail = true;
    EXPECT_THROW(recorder.result(resultAt("1-2", StationOutcome::Ok)), StationLogError);
    // The throw above still settled 1-2; if it had not, a refused record would leave the gate
    // owing for good.
    EXPECT_TRUE(gate.waitSettled(now()));
}

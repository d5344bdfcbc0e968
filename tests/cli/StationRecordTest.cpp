// The station's records: written to the disk before they are shown, appended and never
// rewritten, and serial numbers that are stored before they are handed out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

#include "cli/SerialStore.h"
#include "cli/StationLog.h"
#include "cli/StationRecorder.h"
#include "report/Error.h"
#include "support/TempDir.h"

using namespace pindrel;
using namespace pindrel::cli;
using pindrel::test::TempDir;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Both ends of the recorder write into one list, so the order shows.
struct Events {
    std::vector<std::string> list;
};

class FakeWriter : public RecordWriter {
  public:
    explicit FakeWriter(Events& events) : m_events(events) {}
    void write(const nlohmann::json& record) override
    {
        if (fail)
            throw HexFileError("cannot append to log.jsonl: No space left on device");
        m_events.list.push_back("log " + record["port"].get<std::string>());
    }
    bool fail = false;

  private:
    Events& m_events;
};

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

StationResult resultAt(const std::string& port, StationOutcome outcome)
{
    StationResult r;
    r.port = port;
    r.outcome = outcome;
    return r;
}

} // namespace

TEST(StationRecorder, ShowsAResultOnlyOnceTheLogHasIt)
{
    Events events;
    FakeWriter writer(events);
    FakeView view(events);
    StationRecorder recorder(writer, view, nullptr, StationFacts{}, [] { return 130; });
    recorder.result(resultAt("1-1", StationOutcome::Ok));
    recorder.result(resultAt("1-2", StationOutcome::Removed));
    EXPECT_EQ(events.list, (std::vector<std::string>{"log 1-1", "show 1-1 ok", "log 1-2", "show 1-2 removed"}));

    writer.fail = true;
    EXPECT_THROW(recorder.result(resultAt("1-3", StationOutcome::Ok)), HexFileError);
    EXPECT_EQ(events.list.size(), 4u) << "a result the log does not hold is not shown";
    EXPECT_EQ(recorder.passed(), 1u);
    EXPECT_EQ(recorder.failed(), 1u);
}

// The worst result is the one with the highest exit code; a board stopped by a signal has the
// process's own code.
TEST(StationRecorder, TheExitCodeIsTheHighestOfTheResults)
{
    struct Case {
        std::vector<StationOutcome> outcomes;
        int worst;
    };
    using O = StationOutcome;
    for (const Case& c : {Case{{}, 0}, Case{{O::Ok, O::Ok}, 0}, Case{{O::Ok, O::FlashError}, 1},
                          Case{{O::NoBootloader, O::FlashError}, 3}, Case{{O::Removed, O::NoBootloader}, 5},
                          Case{{O::TransferFailed, O::Ok}, 5}, Case{{O::Interrupted, O::Removed}, 143}}) {
        Events events;
        FakeWriter writer(events);
        FakeView view(events);
        StationRecorder recorder(writer, view, nullptr, StationFacts{}, [] { return 143; });
        for (const O outcome : c.outcomes)
            recorder.result(resultAt("1-1", outcome));
        EXPECT_EQ(recorder.worstExitCode(), c.worst) << c.outcomes.size();
    }
}

TEST(StationRecorder, ARecordCarriesEveryField)
{
    Events events;
    FakeWriter writer(events);
    FakeView view(events);
    StationRecorder recorder(writer, view, nullptr, StationFacts{"bench", "/x/fw.hex", "ab12", "2455", true},
                             [] { return 130; });
    StationResult r = resultAt("1-4.2", StationOutcome::FlashError);
    r.failure = "Flash-Error: 1 byte differs";
    r.bootloaderVersion = 2;
    r.serial = 1001;
    r.seconds = 1.5;
    r.exchanges = 40;
    r.bytesWritten = 512;
    const nlohmann::json record = recorder.recordFor(r);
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
    EXPECT_EQ(record["exitCode"], 1);
    EXPECT_EQ(record["seconds"], 1.5);
    EXPECT_EQ(record["exchanges"], 40);
    EXPECT_EQ(record["bytesWritten"], 512);
    const std::string time = record["time"];
    EXPECT_EQ(time.size(), 24u) << time;
    EXPECT_EQ(time.back(), 'Z') << time;
    EXPECT_EQ(time[10], 'T') << time;
}

TEST(StationLog, FindsATornLastLine)
{
    struct Case {
        const char* name;
        std::string text;
        bool torn;
    };
    for (const Case& c : {Case{"Empty", "", false}, Case{"Whole", "{\"a\":1}\n{\"b\":2}\n", false},
                          Case{"NoNewline", "{\"a\":1}\n{\"b\":", true}, Case{"NotJson", "{\"a\":1}\n{\"b\":2\n", true},
                          Case{"WholeButNoNewline", "{\"a\":1}", true}}) {
        TempDir dir;
        writeAll(dir.file("log.jsonl"), c.text);
        EXPECT_EQ(tornLastLine(dir.file("log.jsonl")).has_value(), c.torn) << c.name;
    }
    TempDir dir;
    EXPECT_FALSE(tornLastLine(dir.file("missing.jsonl"))) << "a missing log is a new one";
}

// Earlier lines stay byte for byte; a torn line is left and the next record starts on its own.
TEST(StationLog, AppendsAfterWhatIsThereOnALineOfItsOwn)
{
    TempDir dir;
    const std::string path = dir.file("log.jsonl");
    writeAll(path, "{\"a\":1}\n{\"b\":");
    {
        StationLog log(path);
        EXPECT_TRUE(log.tornLastLine());
        log.write({{"c", 3}});
        log.write({{"d", 4}});
    }
    EXPECT_EQ(readAll(path), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n{\"d\":4}\n");
    StationLog again(path);
    EXPECT_FALSE(again.tornLastLine());
    again.write({{"e", 5}});
    EXPECT_EQ(readAll(path), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n{\"d\":4}\n{\"e\":5}\n");
}

// Each number is on the disk before it is handed out; a new store goes on after it.
TEST(SerialStore, NeverHandsOutANumberTwice)
{
    TempDir dir;
    const std::string state = dir.file("log.jsonl.serial-state");
    const SerialFormat format = parseSerialFormat("u16le");
    {
        SerialStore store(state, 100, 5, format);
        EXPECT_EQ(store.take(), 100u);
        EXPECT_EQ(readAll(state), "105\n");
        EXPECT_EQ(store.take(), 105u);
        EXPECT_THROW(SerialStore(state, 100, 5, format), HexFileError) << "one station at a time";
    }
    {
        SerialStore restarted(state, 100, 5, format);
        EXPECT_EQ(restarted.take(), 110u) << "the state wins over a lower start";
    }
    SerialStore jumped(state, 500, 5, format);
    EXPECT_EQ(jumped.take(), 500u) << "a higher start wins over the state";
}

TEST(SerialStore, StopsWhereTheFormatEnds)
{
    TempDir dir;
    const std::string state = dir.file("s");
    SerialStore store(state, 65535, 1, parseSerialFormat("u16le"));
    EXPECT_EQ(store.take(), 65535u);
    EXPECT_THROW(store.take(), SerialsExhaustedError);
    EXPECT_EQ(readAll(state), "65536\n") << "the state is not moved back";

    writeAll(dir.file("bad"), "12a\n");
    EXPECT_THROW(SerialStore(dir.file("bad"), 1, 1, parseSerialFormat("u16le")), HexFileError);
    EXPECT_EQ(readAll(dir.file("bad")), "12a\n");
}

// The station's logic on the simulated bus, without a terminal: which boards it takes, when,
// and what it reports for each.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "device/sim/SimulatedUsb.h"
#include "image/Pic.h"
#include "protocol/Station.h"
#include "wire/Commands.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kSerialAddress = 0x1000;

struct Recorded {
    std::vector<StationResult> results;
    std::map<std::string, int> started;
    std::vector<std::string> left;
};

// Records results; onResult may act on the bus as a hand at the station would.
class RecordingSink : public StationSink {
  public:
    void started(const std::string& port) override { ++recorded.started[port]; }
    void progress(const std::string&, StationPhase, int) override {}
    void result(const StationResult& result) override
    {
        recorded.results.push_back(result);
        resultCount = recorded.results.size();
        if (onResult)
            onResult(result);
    }
    void left(const std::string& port) override { recorded.left.push_back(port); }
    void waitingForSerials(bool waiting) override { waits.push_back(waiting); }

    Recorded recorded;
    std::vector<bool> waits;
    std::atomic<std::size_t> resultCount{0};
    std::function<void(const StationResult&)> onResult;
};

std::unique_ptr<TPIC> program()
{
    auto image = std::make_unique<TPIC>();
    EraseTPIC(*image);
    for (std::int32_t a = 0x800; a < 0x900; ++a)
        image->Flash[static_cast<std::size_t>(a)] = a & 0xFF;
    return image;
}

StationSettings settingsFor2550()
{
    StationSettings settings;
    settings.target = &kTargets[0];
    return settings;
}

struct StationFixture : ::testing::Test {
    // Runs until `results` results and then a few more looks at the bus, so that a board taken
    // twice would show.
    void runUntil(std::size_t results, StationSettings settings = {})
    {
        settings.target = &kTargets[0];
        settings.pollInterval = 1ms;
        int looksAfter = 0;
        Station station(
            usb, *image, settings, sink, [&] { return sink.resultCount >= results && ++looksAfter > 20; },
            [] { return false; });
        station.run();
    }
    std::shared_ptr<BootloaderModel> plug(int port)
    {
        auto model = std::make_shared<BootloaderModel>();
        usb.attachAt(port, model);
        return model;
    }

    SimulatedUsbLibrary usb;
    std::unique_ptr<TPIC> image = program();
    RecordingSink sink;
};

} // namespace

// Eight boards on the bus together: each is flashed once, and stays flashed while it stays.
TEST_F(StationFixture, FlashesEveryBoardOnTheBusOnceEach)
{
    std::vector<std::shared_ptr<BootloaderModel>> models;
    for (int port = 1; port <= 8; ++port)
        models.push_back(plug(port));
    runUntil(8);
    ASSERT_EQ(sink.recorded.results.size(), 8u);
    for (int port = 1; port <= 8; ++port)
        EXPECT_EQ(sink.recorded.started["1-" + std::to_string(port)], 1) << port;
    for (const StationResult& r : sink.recorded.results) {
        EXPECT_EQ(r.outcome, StationOutcome::Ok) << r.port << r.failure;
        EXPECT_EQ(r.bootloaderVersion, 2);
        EXPECT_GT(r.exchanges, 0u);
        EXPECT_EQ(r.bytesWritten, 0x8000u - 0x800u);
    }
    for (const auto& model : models)
        EXPECT_EQ(model->flash()[0x810], 0x10);
}

// Pulled out during its flash, then plugged in again: the first board's result says so, the
// port takes the next one, and that one passes.
TEST_F(StationFixture, ABoardRemovedDuringItsFlashFailsAndItsPortTakesTheNext)
{
    usb.addFault({SimFault::Kind::Unplug, 100, 0, "1-1"});
    plug(1);
    std::shared_ptr<BootloaderModel> second;
    sink.onResult = [&](const StationResult& r) {
        if (r.outcome == StationOutcome::Removed)
            second = plug(1);
    };
    runUntil(2);
    ASSERT_EQ(sink.recorded.results.size(), 2u);
    EXPECT_EQ(sink.recorded.results[0].outcome, StationOutcome::Removed);
    EXPECT_EQ(sink.recorded.results[0].failure, "removed during flashing");
    EXPECT_EQ(sink.recorded.results[1].outcome, StationOutcome::Ok) << sink.recorded.results[1].failure;
    ASSERT_TRUE(second);
    EXPECT_EQ(second->eeprom()[kEepromMarkAddress], kEepromMarked);
}

// Numbers that cannot be had for a while (a ledger out of reach) hold the boards back without
// failing them; the station asks for as many as the boards that still need one, and tells when
// it waits and when it goes on.
TEST_F(StationFixture, BoardsWaitForSerialNumbersWithoutFailing)
{
    for (int port = 1; port <= 3; ++port)
        plug(port);
    std::mutex mutex;
    std::uint64_t next = 100;
    std::vector<std::size_t> asked;
    StationSettings settings;
    settings.serialAddress = kSerialAddress;
    settings.serials = [&] {
        std::lock_guard lock(mutex);
        return next++;
    };
    settings.serialsReady = [&](std::size_t boards) {
        std::lock_guard lock(mutex);
        asked.push_back(boards);
        return asked.size() > 4;
    };
    runUntil(3, settings);
    ASSERT_EQ(sink.recorded.results.size(), 3u);
    std::set<std::uint64_t> serials;
    for (const StationResult& r : sink.recorded.results) {
        EXPECT_EQ(r.outcome, StationOutcome::Ok) << r.port << r.failure;
        ASSERT_TRUE(r.serial);
        serials.insert(*r.serial);
    }
    EXPECT_EQ(serials, (std::set<std::uint64_t>{100, 101, 102}));
    EXPECT_EQ(sink.waits, (std::vector<bool>{true, false}));
    ASSERT_GE(asked.size(), 7u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(asked[i], 1u) << "no board in flight while it waited";
    EXPECT_LE(*std::max_element(asked.begin(), asked.end()), 3u);
}

// A board holding a number the source has committed keeps it; blank cells, or a number never
// committed, get a new one. The cells are read before anything is erased.
TEST_F(StationFixture, ABoardKeepsOnlyACommittedNumberItHolds)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> cells; // empty: blank
        std::uint64_t serial;
        bool kept;
    };
    for (const Case& c : {Case{"Blank", {}, 100, false}, Case{"Committed", {0x34, 0x12}, 0x1234, true},
                          Case{"NeverCommitted", {0x35, 0x12}, 100, false}}) {
        SimulatedUsbLibrary bus;
        auto model = std::make_shared<BootloaderModel>();
        std::copy(c.cells.begin(), c.cells.end(), model->flash().begin() + kSerialAddress);
        bus.attachAt(1, model);
        RecordingSink recording;
        StationSettings settings = settingsFor2550();
        settings.pollInterval = 1ms;
        settings.serialAddress = kSerialAddress;
        int taken = 0;
        settings.serials = [&taken] {
            ++taken;
            return std::uint64_t{100};
        };
        settings.keepsSerial = [](std::uint64_t held) { return held == 0x1234; };
        int looksAfter = 0;
        Station station(
            bus, *image, settings, recording, [&] { return recording.resultCount >= 1 && ++looksAfter > 5; },
            [] { return false; });
        station.run();
        ASSERT_EQ(recording.recorded.results.size(), 1u) << c.name;
        const StationResult& r = recording.recorded.results[0];
        EXPECT_EQ(r.outcome, StationOutcome::Ok) << c.name << r.failure;
        EXPECT_EQ(r.serial, c.serial) << c.name;
        EXPECT_EQ(r.serialKept, c.kept) << c.name;
        EXPECT_EQ(taken, c.kept ? 0 : 1) << c.name;
        EXPECT_EQ(model->flash()[kSerialAddress] | (model->flash()[kSerialAddress + 1] << 8), c.serial) << c.name;
    }
}

// A source that refuses (not merely out of reach) ends the station before any board starts.
TEST_F(StationFixture, ARefusedSerialSourceEndsTheStationBeforeAnyBoard)
{
    plug(1);
    StationSettings settings;
    settings.serialAddress = kSerialAddress;
    settings.serials = [] { return std::uint64_t{1}; };
    settings.serialsReady = [](std::size_t) -> bool { throw std::runtime_error("the series has no number left"); };
    settings.target = &kTargets[0];
    settings.pollInterval = 1ms;
    Station station(
        usb, *image, settings, sink, [] { return false; }, [] { return false; });
    EXPECT_THROW(station.run(), std::runtime_error);
    EXPECT_TRUE(sink.recorded.started.empty());
}

struct FailureCase {
    const char* name;
    SimFault fault;
    StationOutcome outcome;
    const char* failure;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class StationFailures : public StationFixture, public ::testing::WithParamInterface<FailureCase> {};

// Each failure is the board's own: the board beside it passes.
TEST_P(StationFailures, ReportsTheFailureOfItsBoardAlone)
{
    usb.addFault(GetParam().fault);
    plug(1);
    plug(2);
    runUntil(2);
    ASSERT_EQ(sink.recorded.results.size(), 2u);
    for (const StationResult& r : sink.recorded.results) {
        if (r.port == "1-2") {
            EXPECT_EQ(r.outcome, StationOutcome::Ok) << r.failure;
            continue;
        }
        EXPECT_EQ(r.outcome, GetParam().outcome);
        EXPECT_NE(r.failure.find(GetParam().failure), std::string::npos) << r.failure;
    }
}

INSTANTIATE_TEST_SUITE_P(Station, StationFailures,
                         ::testing::Values(FailureCase{"StuckByte",
                                                       {SimFault::Kind::StuckByte, 0, 0x880, "1-1"},
                                                       StationOutcome::FlashError,
                                                       "Flash-Error: 1 byte differs, the first at 0x000880"},
                                           FailureCase{"Timeout",
                                                       {SimFault::Kind::Timeout, 40, 0, "1-1"},
                                                       StationOutcome::TransferFailed,
                                                       "0x"},
                                           FailureCase{"BadVersion",
                                                       {SimFault::Kind::BadVersion, 0, 0, "1-1"},
                                                       StationOutcome::NoBootloader,
                                                       "no bootloader answered"},
                                           FailureCase{"UnplugAtDetection",
                                                       {SimFault::Kind::Unplug, 1, 0, "1-1"},
                                                       StationOutcome::Removed,
                                                       "removed during flashing"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(StationFixture, StopsAfterCountResults)
{
    for (int port = 1; port <= 3; ++port)
        plug(port);
    StationSettings settings;
    settings.count = 2;
    runUntil(2, settings);
    EXPECT_EQ(sink.recorded.results.size(), 2u);
    EXPECT_EQ(sink.recorded.started.size(), 2u);
}

// Boards taken away after their results: the sink hears of each port the station serves, and
// of no other.
TEST_F(StationFixture, TellsOfEachBoardTakenAwayFromItsPorts)
{
    std::map<std::string, int> ids;
    for (int port = 1; port <= 3; ++port)
        ids["1-" + std::to_string(port)] = usb.attachAt(port, std::make_shared<BootloaderModel>());
    sink.onResult = [&](const StationResult& r) {
        usb.detach(ids.at(r.port));
        if (sink.recorded.results.size() == 2)
            usb.detach(ids.at("1-3"));
    };
    StationSettings settings;
    settings.ports = {"1-1", "1-2"};
    runUntil(2, settings);
    ASSERT_EQ(sink.recorded.results.size(), 2u);
    std::sort(sink.recorded.left.begin(), sink.recorded.left.end());
    EXPECT_EQ(sink.recorded.left, (std::vector<std::string>{"1-1", "1-2"}));
}

// Each board gets its own number in its own copy of the program, verified with the rest.
TEST_F(StationFixture, NumbersEachBoardInItsOwnCopy)
{
    std::vector<std::shared_ptr<BootloaderModel>> models{plug(1), plug(2), plug(3)};
    StationSettings settings;
    settings.serialAddress = kSerialAddress;
    settings.serialFormat = parseSerialFormat("u16le");
    std::mutex mutex;
    std::uint64_t next = 0x4100;
    settings.serials = [&] {
        std::lock_guard lock(mutex);
        return next++;
    };
    runUntil(3, settings);
    std::set<std::uint64_t> numbers;
    for (const StationResult& r : sink.recorded.results) {
        ASSERT_EQ(r.outcome, StationOutcome::Ok) << r.failure;
        ASSERT_TRUE(r.serial);
        numbers.insert(*r.serial);
    }
    EXPECT_EQ(numbers, (std::set<std::uint64_t>{0x4100, 0x4101, 0x4102}));
    std::set<std::uint64_t> flashed;
    for (const auto& model : models)
        flashed.insert(std::uint64_t{model->flash()[kSerialAddress]} | std::uint64_t{model->flash()[kSerialAddress + 1]}
                                                                           << 8);
    EXPECT_EQ(flashed, numbers);
    EXPECT_EQ(image->Flash[kSerialAddress], kFlashBlank) << "the shared image stays as loaded";
}

// A result that cannot be recorded, or a number that cannot be had, stops the taking: the
// board in question is not flashed, the error comes out of run.
TEST_F(StationFixture, AFailureToRecordOrNumberStopsTheStation)
{
    plug(1);
    sink.onResult = [](const StationResult&) { throw std::runtime_error("disk full"); };
    Station recording(
        usb, *image, settingsFor2550(), sink, [] { return false; }, [] { return false; });
    EXPECT_THROW(recording.run(), std::runtime_error);

    sink.onResult = nullptr;
    const auto fresh = plug(2);
    StationSettings numbered = settingsFor2550();
    numbered.serialAddress = kSerialAddress;
    numbered.serials = []() -> std::uint64_t { throw std::runtime_error("no numbers left"); };
    Station numbering(
        usb, *image, numbered, sink, [] { return false; }, [] { return false; });
    EXPECT_THROW(numbering.run(), std::runtime_error);
    EXPECT_EQ(fresh->flash()[0x810], 0xFF) << "the board without a number was not written";
}

// No chip is no guess: a station told nothing about its target does not start.
TEST_F(StationFixture, ATargetIsRequired)
{
    EXPECT_THROW(Station(
                     usb, *image, StationSettings{}, sink, [] { return false; }, [] { return false; }),
                 std::invalid_argument);
}

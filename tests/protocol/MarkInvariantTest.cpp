// The completion mark vouches for the program under it: whatever fails during an upload, a
// set mark lies only over the new program, verified, or over the old one, untouched.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceLink.h"
#include "device/sim/SimulatedUsb.h"
#include "image/Pic.h"
#include "protocol/Upload.h"
#include "report/Log.h"
#include "support/FakeUsb.h"
#include "support/RecordingGauge.h"
#include "wire/Commands.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace pindrel::test;

namespace {

constexpr const Target& kTarget = kTargets[0];
constexpr std::uint32_t kEnd = 0x8000;

// The board already runs this firmware, marked.
std::vector<std::uint8_t> oldFirmware()
{
    std::vector<std::uint8_t> memory(kEnd, 0xFF);
    for (std::uint32_t a = UploadStart; a < kEnd; ++a)
        memory[a] = static_cast<std::uint8_t>(a * 7 + 1);
    return memory;
}

// The new file differs from the old firmware all over the range, so a run cut short leaves
// memory that is neither; for the fast mode only in blocks spread over the range.
bool changedForFast(std::uint32_t address)
{
    const std::uint32_t block = address / 64;
    return block % 50 == 7 || address >= kEnd - 64;
}

std::unique_ptr<TPIC> newImage(bool fast)
{
    auto image = std::make_unique<TPIC>();
    EraseTPIC(*image);
    const auto old = oldFirmware();
    for (std::uint32_t a = UploadStart; a < kEnd; ++a)
        image->Flash[a] = fast && !changedForFast(a) ? old[a] : static_cast<std::int32_t>((a * 13 + 5) & 0xFF);
    return image;
}

struct Board {
    SimulatedUsbLibrary usb;
    LineLog log;
    RecordingMessageBox box;
    RecordingGauge gauge;
    DeviceLink link{usb, log, box};
    std::shared_ptr<BootloaderModel> board = std::make_shared<BootloaderModel>(kTargets[0].flashSize);

    Board()
    {
        const auto old = oldFirmware();
        std::copy(old.begin() + UploadStart, old.end(), board->flash().begin() + UploadStart);
        board->eeprom()[0xFE] = board->eeprom()[0xFF] = 0;
        usb.attach(board);
        link.BootloaderPresent = true;
    }

    UploadResult upload(bool fast, const TPIC& image) { return FlashImage(link, image, kTarget, gauge, {fast}); }

    bool marked() const { return board->eeprom()[0xFE] == 0 && board->eeprom()[0xFF] == 0; }
    bool holds(const std::vector<std::uint8_t>& memory) const
    {
        return std::equal(memory.begin() + UploadStart, memory.end(), board->flash().begin() + UploadStart);
    }
};

std::vector<std::uint8_t> bytesOf(const TPIC& image)
{
    std::vector<std::uint8_t> memory(kEnd, 0xFF);
    for (std::uint32_t a = UploadStart; a < kEnd; ++a)
        memory[a] = flashByte(image.Flash[a]);
    return memory;
}

// One fault schedule per stage boundary of a clean run: the first, a middle and the last
// exchange of every stretch of like requests (the clearing, the first read of the fast mode,
// the erases and writes, the read-back, the mark), and the ones next to each boundary.
std::vector<std::uint32_t> faultPoints(bool fast)
{
    Board dry;
    const auto image = newImage(fast);
    EXPECT_TRUE(dry.upload(fast, *image).ok());
    auto group = [](std::uint8_t command) { return command == CmdEraseFlash ? CmdWriteFlash : command; };
    const auto& requests = dry.board->requests();
    std::vector<std::uint32_t> points;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= requests.size(); ++i) {
        if (i < requests.size() && group(requests[i].command) == group(requests[start].command))
            continue;
        for (std::size_t k : {start, start + 1, (start + i) / 2, i - 2, i - 1})
            if (k >= start && k < i)
                points.push_back(static_cast<std::uint32_t>(k + 1)); // exchanges count from 1
        start = i;
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

struct Schedule {
    bool fast;
    SimFault::Kind kind;
    std::uint32_t exchange;
};

std::string kindName(SimFault::Kind kind)
{
    switch (kind) {
    case SimFault::Kind::Unplug:
        return "Unplug";
    case SimFault::Kind::ShortRead:
        return "ShortRead";
    case SimFault::Kind::Timeout:
        return "Timeout";
    case SimFault::Kind::WriteFail:
        return "WriteFail";
    default:
        return "Other";
    }
}

std::vector<Schedule> schedules()
{
    std::vector<Schedule> all;
    for (bool fast : {false, true})
        for (std::uint32_t exchange : faultPoints(fast))
            for (auto kind : {SimFault::Kind::Unplug, SimFault::Kind::ShortRead, SimFault::Kind::Timeout,
                              SimFault::Kind::WriteFail})
                all.push_back({fast, kind, exchange});
    return all;
}

class MarkInvariant : public ::testing::TestWithParam<Schedule> {};

TEST_P(MarkInvariant, MarkOnlyOverAVerifiedProgramAndOkOnlyWithIt)
{
    const Schedule& s = GetParam();
    Board run;
    const auto image = newImage(s.fast);
    const auto newMemory = bytesOf(*image);
    run.usb.addFault({s.kind, s.exchange, 0});

    const UploadResult result = run.upload(s.fast, *image);

    const bool isNew = run.holds(newMemory);
    const bool isOld = run.holds(oldFirmware());
    if (run.marked()) {
        EXPECT_TRUE(isNew || isOld) << "a mark over a half-written program";
    }
    if (result.ok()) {
        EXPECT_TRUE(run.marked() && isNew) << "OK without the mark over the new program";
    }
    // Every point lies within a clean run, so these faults strike; a short reply of one byte
    // may still carry it.
    if (s.kind != SimFault::Kind::ShortRead) {
        EXPECT_FALSE(result.ok()) << "a failed exchange ended in OK";
    }
    EXPECT_TRUE(run.board->refused().empty());
}

INSTANTIATE_TEST_SUITE_P(Upload, MarkInvariant, ::testing::ValuesIn(schedules()), [](const auto& row) {
    return std::string(row.param.fast ? "Fast" : "Full") + kindName(row.param.kind) + "At" +
           std::to_string(row.param.exchange);
});

// The schedules above must reach every stage, or the table proves less than it says.
TEST(MarkInvariantSchedules, ReachTheClearingAndTheMark)
{
    for (bool fast : {false, true}) {
        Board dry;
        const auto image = newImage(fast);
        ASSERT_TRUE(dry.upload(fast, *image).ok());
        const auto& requests = dry.board->requests();
        const auto points = faultPoints(fast);
        auto hasPoint = [&](std::size_t index) {
            return std::find(points.begin(), points.end(), index + 1) != points.end();
        };
        const auto clearing =
            std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.command == CmdWriteEeprom; });
        ASSERT_NE(clearing, requests.end());
        EXPECT_TRUE(hasPoint(static_cast<std::size_t>(clearing - requests.begin())));
        EXPECT_TRUE(hasPoint(requests.size() - 1)) << "the mark";
        EXPECT_EQ(requests.back().command, CmdWriteEeprom);
    }
}

} // namespace

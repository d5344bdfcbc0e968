// Many boards without a front end: which boards a run takes, one job on each at once, and each
// board's outcome as a value of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/sim/SimulatedUsb.h"
#include "image/Pic.h"
#include "jobs/BoardGroup.h"
#include "jobs/BoardSelection.h"
#include "jobs/ImageRun.h"
#include "report/Error.h"
#include "report/Log.h"
#include "support/TempDir.h"
#include "wire/Commands.h"
#include "wire/Targets.h"

namespace pindrel {
// Failures show the outcome's name.
void PrintTo(Outcome outcome, std::ostream* out)
{
    *out << outcomeName(outcome);
}
} // namespace pindrel

using namespace pindrel;

namespace {

class RecordingBox : public MessageWindow {
  public:
    // Makes a string of its own from the view, which need not outlive the call.
    void showMessage(std::string_view text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

// What one board's view holds: its own log, boxes and gauge.
struct TestView {
    LineLog log;
    RecordingBox box;
    RecordingBox failures;
    NullGauge gauge;
    // The view refers to this object's members, which is how the tests read the messages
    // afterwards. The TestView must therefore stay in place as long as a group uses it.
    BoardView view() { return {log, box, failures, gauge}; }
};

// A blank image with 256 program bytes from 0x800, each the low byte of its address: 0x810 holds
// 0x10 and 0x8FF holds 0xFF.
std::unique_ptr<TPIC> program()
{
    auto image = std::make_unique<TPIC>();
    EraseTPIC(*image);
    for (std::int32_t a = 0x800; a < 0x900; ++a)
        image->Flash[static_cast<std::size_t>(a)] = a & 0xFF;
    return image;
}

struct GroupFixture : ::testing::Test {
    // Boards on ports 1..count, in that order on the bus.
    void plug(int count)
    {
        // The board on port p is models[p - 1], and the shared pointer lets a test look into its
        // memory after a run.
        for (int port = 1; port <= count; ++port) {
            models.push_back(std::make_shared<BootloaderModel>());
            usb.attachAt(port, models.back());
        }
    }
    // Every attached board in one group, each with its own view.
    void makeGroup()
    {
        for (const SelectedBoard& board : selectBoards(usb, {true, std::nullopt}).boards) {
            views.push_back(std::make_unique<TestView>());
            group.add(board, views.back()->view());
        }
    }
    // The index is the same for models, views and the group only when makeGroup follows plug,
    // because boards are added in bus order.
    bool marked(std::size_t board) const { return models[board]->eeprom()[kEepromMarkAddress] == kEepromMarked; }

    SimulatedUsbLibrary usb;
    std::vector<std::shared_ptr<BootloaderModel>> models;
    // Held by pointer, so that growing the vector does not move a TestView the group already
    // refers to.
    std::vector<std::unique_ptr<TestView>> views;
    // Declared last: it is built on usb, and it is destroyed before the views and the bus it works
    // with.
    BoardGroup group{usb};
};

std::vector<Outcome> outcomesOf(const std::vector<BoardOutcome>& boards)
{
    std::vector<Outcome> outcomes;
    for (const BoardOutcome& b : boards)
        outcomes.push_back(b.outcome);
    return outcomes;
}

} // namespace

TEST(BoardSelection, EveryBoardTheNamedOneOrTheFirst)
{
    struct Case {
        bool all;
        // Three ways to name a board: a bare number is its instance, counted from 0, so "1" is the
        // board on port 2; "1:4" is bus and address, with leading zeros allowed; "1-2" is bus and
        // port.
        std::optional<std::string> device;
        std::vector<std::uint32_t> instances;
        bool missing;
    };
    // Ports 1..3 as "1-1".."1-3" at 1:2..1:4.
    const Case cases[] = {
        {true, std::nullopt, {0, 1, 2}, false},
        {false, std::nullopt, {0}, false},
        {false, "1", {1}, false},
        {false, "1:4", {2}, false},
        {false, "001:004", {2}, false},
        {false, "1-2", {1}, false},
        {false, "3", {}, true},
        {false, "1:9", {}, true},
        {false, "1-7", {}, true},
    };
    SimulatedUsbLibrary usb;
    for (int port = 1; port <= 3; ++port)
        usb.attachAt(port, std::make_shared<BootloaderModel>());
    for (const Case& c : cases) {
        const BoardSelection selection = selectBoards(usb, {c.all, c.device});
        std::vector<std::uint32_t> instances;
        for (const SelectedBoard& b : selection.boards) {
            instances.push_back(b.instance);
            // Instances count from 0 and ports from 1, so instance 2 must be "1-3". This catches a
            // selection that has the right numbers on the wrong boards.
            EXPECT_EQ(b.attached.board.name, "1-" + std::to_string(b.instance + 1));
        }
        EXPECT_EQ(instances, c.instances) << c.device.value_or("(none)");
        EXPECT_EQ(selection.namedMissing, c.missing) << c.device.value_or("(none)");
        // The count covers the whole bus, even when one board or none was selected.
        EXPECT_EQ(selection.attached, 3u);
    }
}

TEST(BoardSelection, NothingAttachedIsNoBoardAndNothingMissing)
{
    SimulatedUsbLibrary usb;
    // Without a name there is nothing to miss, so an empty bus must not look like a wrong device
    // name.
    for (const bool all : {false, true}) {
        const BoardSelection selection = selectBoards(usb, {all, std::nullopt});
        EXPECT_TRUE(selection.boards.empty());
        EXPECT_FALSE(selection.namedMissing);
    }
}

// Four boards flashed at once; two fail in the middle of the write, one at the compare: each
// outcome is its own board's, and only the boards that passed carry the mark.
TEST_F(GroupFixture, EachBoardsOutcomeIsItsOwn)
{
    // Faults are bound to a board by its name, so 1-1 and 1-5 run without any and show that their
    // neighbours' failures do not reach them.
    usb.addFault({SimFault::Kind::WriteFail, 40, 0, "1-2"});
    usb.addFault({SimFault::Kind::Unplug, 60, 0, "1-3"});
    usb.addFault({SimFault::Kind::StuckByte, 0, 0x810, "1-4"});
    plug(5);
    makeGroup();
    ASSERT_TRUE(group.detect());
    const auto image = program();
    // All jobs read the one image through a const reference. It outlives them, since the outcomes
    // are complete when run returns.
    const std::vector<BoardOutcome>& outcomes = group.run([&image](BoardRun& board) {
        return outcomeOf(FlashImage(board.link(), *image, kTargets[0], board.gauge(), UploadOptions{}));
    });
    // Outcomes stand in the order the boards were added, not the order in which their jobs ended.
    EXPECT_EQ(outcomesOf(outcomes), (std::vector{Outcome::Ok, Outcome::TransferFailed, Outcome::TransferFailed,
                                                 Outcome::FlashError, Outcome::Ok}));
    const bool passed[] = {true, false, false, false, true};
    for (std::size_t i = 0; i < models.size(); ++i) {
        EXPECT_EQ(group.board(i).link().board().name, "1-" + std::to_string(i + 1));
        EXPECT_EQ(marked(i), passed[i]) << i;
        // These jobs returned their failures as outcomes. The error text is filled only from an
        // exception, as the next test shows.
        EXPECT_TRUE(outcomes[i].error.empty()) << i;
    }
    EXPECT_EQ(models[0]->flash()[0x810], 0x10);
    EXPECT_EQ(models[4]->flash()[0x8FF], 0xFF);
}

// An error thrown by one board's job ends that board's job alone; a board whose detection
// failed gets no job and keeps the detection's outcome.
TEST_F(GroupFixture, AnErrorStaysWithItsBoardAndUndetectedBoardsGetNoJob)
{
    usb.addFault({SimFault::Kind::BadVersion, 0, 0, "1-4"});
    plug(4);
    makeGroup();
    // One board that fails detection does not make the group fail, since three others can still
    // work.
    EXPECT_TRUE(group.detect());
    // Atomic because the jobs of several boards count at the same time.
    std::atomic<int> jobs{0};
    const std::vector<BoardOutcome>& outcomes = group.run([&jobs](BoardRun& board) -> Outcome {
        ++jobs;
        // The type of the error picks the outcome: a HexFileError becomes FileError and a
        // TransferError becomes TransferFailed.
        if (board.instance() == 0)
            throw HexFileError("cannot write out.hex: disk full");
        if (board.instance() == 1)
            throw TransferError("the board stopped answering");
        return Outcome::Ok;
    });
    EXPECT_EQ(jobs, 3);
    EXPECT_EQ(outcomesOf(outcomes),
              (std::vector{Outcome::FileError, Outcome::TransferFailed, Outcome::Ok, Outcome::NoBootloader}));
    // The failure box of a board gets the thrown text or the detection's message, and stays empty
    // for a board that passed.
    const std::vector<std::vector<std::string>> failures = {
        {"cannot write out.hex: disk full"}, {"the board stopped answering"}, {}, {"no bootloader answered"}};
    for (std::size_t i = 0; i < views.size(); ++i)
        EXPECT_EQ(views[i]->failures.texts, failures[i]) << i;
    EXPECT_EQ(outcomes[0].error, "cannot write out.hex: disk full");
    EXPECT_EQ(outcomes[1].error, "the board stopped answering");
    // The detection's message went to the box alone. Only a job's exception leaves its text in the
    // outcome.
    EXPECT_EQ(outcomes[3].error, "");
}

TEST_F(GroupFixture, NothingOnTheBusIsNoDeviceLeftToTheLog)
{
    // A group without boards detects nothing; the second call below gives the same answer for a
    // group whose one board is not on the bus.
    EXPECT_FALSE(group.detect());
    views.push_back(std::make_unique<TestView>());
    group.add(SelectedBoard{}, views.back()->view());
    EXPECT_FALSE(group.detect());
    EXPECT_EQ(group.outcomes().at(0).outcome, Outcome::NoDevice);
    EXPECT_TRUE(views[0]->failures.texts.empty()) << "the log says it";
}

// A file loaded once for every board; a refusal that depends on the file alone comes once.
TEST_F(GroupFixture, AnImageRunLoadsOnceAndRefusesOnce)
{
    struct Case {
        std::optional<std::string> hex; // none: no such file
        // The file could not be loaded, so no job runs and the boards keep the Ok of their
        // detection.
        bool unloaded;
        // The outcome of a refusal that holds for every board, as for a file with an end record
        // and no data.
        std::optional<Outcome> refused;
        std::vector<Outcome> outcomes;
        // How many times the callback for a board's own result runs: 3 when each board is flashed,
        // 0 when the file is at fault.
        int shown;
    };
    // The first file holds the bytes 01 and 02 at 0x800. The last one announces two bytes but
    // breaks off after the first, with no checksum.
    const Case cases[] = {
        {":020800000102F3\n:00000001FF\n", false, std::nullopt, {Outcome::Ok, Outcome::Ok, Outcome::Ok}, 3},
        {":00000001FF\n", false, Outcome::NoProgramData, std::vector(3, Outcome::NoProgramData), 0},
        {std::nullopt, true, std::nullopt, {Outcome::Ok, Outcome::Ok, Outcome::Ok}, 0},
        {":0208000001\n", true, std::nullopt, {Outcome::Ok, Outcome::Ok, Outcome::Ok}, 0},
    };
    // The boards are plugged in once, while each case builds a new group on the same bus, so no
    // outcome carries over.
    plug(3);
    for (const Case& c : cases) {
        const test::TempDir dir;
        const std::string path = dir.file("fw.hex");
        if (c.hex)
            std::ofstream(path) << *c.hex;
        std::vector<std::unique_ptr<TestView>> boardViews;
        // Declared after the views it refers to, so it is destroyed before them.
        BoardGroup boards(usb);
        for (const SelectedBoard& board : selectBoards(usb, {true, std::nullopt}).boards) {
            boardViews.push_back(std::make_unique<TestView>());
            boards.add(board, boardViews.back()->view());
        }
        ASSERT_TRUE(boards.detect());
        LineLog log;
        // This box belongs to the file and not to a board, so a load error is shown here once
        // instead of three times.
        RecordingBox box;
        ImageFile file(path, log, box);
        std::atomic<int> shown{0};
        const ImageRunEnd end = runOnImage(
            boards, file, kTargets[0],
            [](BoardRun& board, const TPIC& image, const Target& target) {
                return FlashImage(board.link(), image, target, board.gauge(), UploadOptions{});
            },
            [&shown](BoardRun&, const UploadResult&) { ++shown; });
        const std::string what = c.hex.value_or("(none)");
        EXPECT_EQ(end.unloaded.has_value(), c.unloaded) << what;
        if (end.unloaded) {
            ASSERT_FALSE(box.texts.empty()) << what;
            // The text handed back is the one already shown, so a caller that prints it again
            // would repeat it.
            EXPECT_EQ(box.texts.back(), *end.unloaded) << what;
        }
        EXPECT_EQ(end.refused ? std::optional(outcomeOf(*end.refused)) : std::nullopt, c.refused) << what;
        EXPECT_EQ(outcomesOf(boards.outcomes()), c.outcomes) << what;
        EXPECT_EQ(shown, c.shown) << what;
    }
}

TEST(Outcome, EachHasItsOwnNameAndText)
{
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        // Ties each row to its enum value; a value added in the middle of the enum needs its row
        // at the same place.
        EXPECT_EQ(static_cast<std::size_t>(kOutcomes[i].outcome), i) << "rows in the enum's order";
        // Comparing with earlier rows only meets each pair once and never compares a row with
        // itself.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(kOutcomes[i].name, kOutcomes[j].name);
            EXPECT_NE(kOutcomes[i].text, kOutcomes[j].text);
        }
    }
}

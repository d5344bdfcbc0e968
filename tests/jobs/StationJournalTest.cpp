// The station's log: appended and never rewritten, a torn last line left as it is, and the
// files the station writes checked before any board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>

#include "jobs/SerialStore.h"
#include "jobs/StationJournal.h"
#include "report/Error.h"
#include "support/TempDir.h"

using namespace pindrel;
using namespace pindrel::jobs;
using pindrel::test::TempDir;
using ::testing::HasSubstr;

namespace {

// Binary mode hands back the bytes as they are on disk, so newlines can be compared exactly. A
// file that cannot be opened reads as an empty string.
std::string journalText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Replaces what the file held. The unnamed stream closes at the end of the statement, so the text
// is in the file before the next call opens it.
void writeJournal(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(StationJournal, FindsATornLastLine)
{
    struct Case {
        const char* name;
        std::string text;
        bool torn;
    };
    // A last line counts as whole only if it parses and ends in a newline. NotJson has the newline
    // but lacks the closing brace, and WholeButNoNewline parses but could still have been cut off,
    // so both are torn.
    for (const Case& c : {Case{"Empty", "", false}, Case{"Whole", "{\"a\":1}\n{\"b\":2}\n", false},
                          Case{"NoNewline", "{\"a\":1}\n{\"b\":", true}, Case{"NotJson", "{\"a\":1}\n{\"b\":2\n", true},
                          Case{"WholeButNoNewline", "{\"a\":1}", true}}) {
        TempDir dir;
        writeJournal(dir.file("log.jsonl"), c.text);
        EXPECT_EQ(tornLastLine(dir.file("log.jsonl")).has_value(), c.torn) << c.name;
    }
    TempDir dir;
    EXPECT_FALSE(tornLastLine(dir.file("missing.jsonl"))) << "a missing log is a new one";
}

// Earlier lines stay byte for byte; a torn line is left and the next record starts on its own.
TEST(StationJournal, AppendsAfterWhatIsThereOnALineOfItsOwn)
{
    TempDir dir;
    const std::string path = dir.file("log.jsonl");
    writeJournal(path, "{\"a\":1}\n{\"b\":");
    {
        // The inner scope destroys the log before the file is read back and opened a second time.
        StationJournal log(path);
        EXPECT_TRUE(log.tornLastLine());
        log.write(R"({"c":3})");
        log.write(R"({"d":4})");
    }
    // The torn piece keeps its bytes and gets a newline ahead of the first record only; the second
    // write adds no blank line.
    EXPECT_EQ(journalText(path), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n{\"d\":4}\n");
    StationJournal again(path);
    // The broken piece is still there as the second line, but only the last line is judged, and
    // that is now the whole {"d":4}.
    EXPECT_FALSE(again.tornLastLine());
    again.write(R"({"e":5})");
    EXPECT_EQ(journalText(path), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n{\"d\":4}\n{\"e\":5}\n");
}

#ifndef _WIN32

// The files the station writes: a regular file or nothing yet, and by no name one of those it
// keeps.
TEST(StationFiles, TakesOnlyARegularFileThatIsNoneOfTheKeptOnes)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Runs after the directory is filled, since the links need their targets; it makes the
        // FIFO or link where the case wants one and returns the path to check.
        std::function<std::string(const TempDir&)> path;
        const char* problem; // empty: none
    };
    for (const Case& c :
         {Case{"New", [](const TempDir& d) { return d.file("new.jsonl"); }, ""},
          Case{"Regular", [](const TempDir& d) { return d.file("log.jsonl"); }, ""},
          Case{"Fifo",
               [](const TempDir& d) {
                   ::mkfifo(d.file("fifo").c_str(), 0600);
                   return d.file("fifo");
               },
               "it is a FIFO, not a regular file"},
          Case{"Device", [](const TempDir&) { return std::string("/dev/null"); }, "a character device"},
          Case{"Folder", [](const TempDir& d) { return d.path().string(); }, "a directory"},
          Case{"TheFirmware", [](const TempDir& d) { return d.file("fw.hex"); }, "it is the firmware file"},
          Case{"TheFirmwareHardLinked",
               [](const TempDir& d) {
                   // A hard link has a path of its own but is the same file, so comparing path
                   // text alone would let this one through.
                   fs::create_hard_link(d.file("fw.hex"), d.file("hard.jsonl"));
                   return d.file("hard.jsonl");
               },
               "it is the firmware file"},
          Case{"TheMemoryThroughALink",
               [](const TempDir& d) {
                   // The relative target is resolved from the link's own folder, so it means the
                   // board.hex in this TempDir.
                   fs::create_symlink("board.hex", d.file("link.jsonl"));
                   return d.file("link.jsonl");
               },
               "it is the --sim-memory file"}}) {
        TempDir dir;
        writeJournal(dir.file("log.jsonl"), "");
        writeJournal(dir.file("fw.hex"), ":00000001FF\n");
        writeJournal(dir.file("board.hex"), ":00000001FF\n");
        const std::vector<KeptFile> kept{{"the firmware file", dir.file("fw.hex")},
                                         {"the --sim-memory file", dir.file("board.hex")}};
        const std::string problem = stationFileProblem(c.path(dir), kept);
        // Every string contains the empty one, so HasSubstr would accept any problem for the cases
        // that expect none; those need an exact comparison.
        if (*c.problem)
            EXPECT_THAT(problem, HasSubstr(c.problem)) << c.name;
        else
            EXPECT_EQ(problem, "") << c.name;
    }
}

// Neither reading the log's last line nor opening it for appending waits for a FIFO's other end.
TEST(StationFiles, AFifoIsRefusedWithoutWaiting)
{
    TempDir dir;
    // Asserted because a path with nothing there also has no torn line, and the next check would
    // pass without a FIFO.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Nothing holds the other end, so an open that waits would hang the test here instead of
    // failing it.
    EXPECT_FALSE(tornLastLine(dir.file("fifo")));
    EXPECT_THROW(StationJournal{dir.file("fifo")}, StationLogError);
    EXPECT_THROW(SerialStore(dir.file("fifo"), SerialSeries{1, 1, parseSerialFormat("u16le"), 0x2000}),
                 SerialStateError);
}

#endif

// The station's setup, refused before any board: where the serial number goes, and the files
// the station writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "image/Pic.h"
#include "jobs/SerialStore.h"
#include "jobs/StationSetup.h"
#include "support/TempDir.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace pindrel::jobs;
using pindrel::test::TempDir;
using ::testing::HasSubstr;

// Each refusal names the setting and why; a place that takes the number is returned.
TEST(StationSetup, PlacesTheSerialOnlyWhereItFits)
{
    auto image = std::make_unique<TPIC>();
    EraseTPIC(*image);
    // The only byte the file holds here. A u32le number at 0x1000 covers 0x1000 to 0x1003, so it
    // collides although its first byte is free.
    image->Flash[0x1001] = 0x12;
    struct Case {
        std::uint64_t address;
        // The address as the user typed it. The 4096 case shows that a refusal over occupied bytes
        // prints the address in hex instead.
        const char* addressText;
        const char* format;
        std::uint64_t start;
        const char* refusal; // empty: placed
    };
    // The starts sit at the edge of each format: 65535 is the largest number two bytes hold and
    // 65536 is one too many, while ascii:2 has room for two digits and 100 needs three.
    for (const Case& c :
         {Case{0x2000, "0x2000", "u16le", 65535, ""},
          Case{0x1000000, "0x1000000", "u16le", 1, "--serial-at: 0x1000000 lies past the program memory"},
          Case{0x1000, "4096", "u32le", 1, "--serial-at 0x1000: the file holds 0x12 at 0x1001"},
          Case{0x2000, "0x2000", "u16le", 65536, "--serial-start: 65536 does not fit u16le"},
          Case{0x2000, "0x2000", "ascii:2", 100, "--serial-start: 100 does not fit ascii:2"}}) {
        const SerialFormat format = parseSerialFormat(c.format);
        try {
            const SerialPlacement placed = placeSerial(*image, kTargets[0], c.address, c.addressText, format, c.start);
            // Reached only when nothing was thrown, so a case that expects a refusal fails here.
            EXPECT_STREQ(c.refusal, "") << c.addressText;
            EXPECT_EQ(placed.address, c.address);
            EXPECT_EQ(placed.format.text(), format.text());
        } catch (const StationSetupError& e) {
            EXPECT_EQ(e.kind(), StationSetupError::Kind::Setting) << c.addressText;
            EXPECT_THAT(e.what(), HasSubstr(c.refusal)) << c.addressText;
            // Needed because HasSubstr with an empty text matches any message, so an unwanted
            // refusal would otherwise go unnoticed.
            EXPECT_STRNE(c.refusal, "") << e.what();
        }
    }
}

// The log, and the serial state only when boards are numbered: neither may be a kept file.
TEST(StationSetup, ChecksTheFilesItWillWrite)
{
    struct Case {
        const char* name;
        const char* log;
        bool numbered;
        std::optional<std::string> refusal; // none: taken
    };
    TempDir dir;
    std::ofstream(dir.file("fw.hex")) << ":00000001FF\n";
    // The state's path is derived from the log's. This one is created and listed as a kept file,
    // so numbering boards with log.jsonl must be refused.
    const std::string stateOfLog = serialStatePath(dir.file("log.jsonl"));
    std::ofstream(stateOfLog) << "";
    const std::vector<KeptFile> kept{{"the firmware file", dir.file("fw.hex")}, {"the --sim-memory file", stateOfLog}};
    // Unnumbered and StateIsKept use the same log and differ only in the flag, which shows the
    // state is checked just when boards are numbered. Numbered passes because other.jsonl leads to
    // a different state file.
    for (const Case& c :
         {Case{"Unnumbered", "log.jsonl", false, std::nullopt}, Case{"Numbered", "other.jsonl", true, std::nullopt},
          Case{"TheFirmware", "fw.hex", false, "--log " + dir.file("fw.hex") + ": it is the firmware file"},
          Case{"StateIsKept", "log.jsonl", true, "the serial state " + stateOfLog + ": it is the --sim-memory file"}}) {
        try {
            checkStationFiles(dir.file(c.log), c.numbered, kept);
            EXPECT_FALSE(c.refusal) << c.name;
        } catch (const StationSetupError& e) {
            // File problems carry a kind of their own, apart from the Setting kind of a serial
            // number that cannot be placed.
            EXPECT_EQ(e.kind(), StationSetupError::Kind::File) << c.name;
            // Asserted before the optional is dereferenced below; an unexpected refusal stops here
            // with its message.
            ASSERT_TRUE(c.refusal) << c.name << ": " << e.what();
            EXPECT_THAT(e.what(), HasSubstr(*c.refusal)) << c.name;
        }
    }
}

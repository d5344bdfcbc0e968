/*
 * Tests the text form of simulated faults: a name, for most of them an argument after "@", and
 * optionally a board after ":". Parsing, the check against the chip's flash size, the help list
 * and the documentation are all held against the one table of faults, so a new row has to work in
 * each of them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "device/sim/SimFaults.h"

using namespace pindrel;
using Kind = SimFault::Kind;

TEST(SimFaults, EachNameMapsToItsFault)
{
    struct Case {
        const char* text;
        Kind kind;
        std::uint32_t exchange;
        std::uint32_t value;
    };
    // The number after "@" is an exchange for most faults, but for "stuck" it is an address and
    // goes into the value, in hex or decimal. The 61 of "long-read" comes from the parser, not
    // from the text.
    for (const Case& c :
         {Case{"unplug@5", Kind::Unplug, 5, 0}, Case{"short-read@12", Kind::ShortRead, 12, 0},
          Case{"timeout@1", Kind::Timeout, 1, 0}, Case{"write-fail@4321", Kind::WriteFail, 4321, 0},
          Case{"long-read@3000", Kind::Announce, 3000, 61}, Case{"stuck@0x7FF", Kind::StuckByte, 0, 0x7FF},
          Case{"stuck@2048", Kind::StuckByte, 0, 2048}, Case{"bad-version", Kind::BadVersion, 0, 0}}) {
        const SimFault f = parseSimFault(c.text);
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.exchange, c.exchange) << c.text;
        EXPECT_EQ(f.value, c.value) << c.text;
    }
}

TEST(SimFaults, ABoardNameAimsAFaultAtThatBoard)
{
    struct Case {
        const char* text;
        Kind kind;
        std::uint32_t exchange;
        std::uint32_t value;
        const char* board;
    };
    // Without a board the name stays empty.
    for (const Case& c :
         {Case{"unplug@5:1-2", Kind::Unplug, 5, 0, "1-2"}, Case{"stuck@0x900:1-10", Kind::StuckByte, 0, 0x900, "1-10"},
          Case{"bad-version:1-1", Kind::BadVersion, 0, 0, "1-1"}, Case{"timeout@3", Kind::Timeout, 3, 0, ""}}) {
        const SimFault f = parseSimFault(c.text);
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.exchange, c.exchange) << c.text;
        EXPECT_EQ(f.value, c.value) << c.text;
        EXPECT_EQ(f.board, c.board) << c.text;
    }
    // Port numbers take no leading zero, so "1-01" is refused while "1-10" above is taken. The
    // last text has a good board but lacks its exchange.
    for (const char* text : {"unplug@5:", "unplug@5:1-", "unplug@5:2-1", "unplug@5:1-01", "unplug@5:1-x", "unplug:1-1"})
        EXPECT_THROW(parseSimFault(text), std::invalid_argument) << text;
}

TEST(SimFaults, RefusesWhatIsNotAFault)
{
    // Exchanges count from 1, so 0 is refused, and 99999999999 does not fit in 32 bits. Names are
    // case-sensitive, and "bad-version" takes no argument.
    for (const char* text : {"", "unplug", "unplug@", "unplug@0", "unplug@-1", "unplug@1x", "timeout@0x", "stuck@",
                             "stuck@0xG0", "bad-version@3", "Unplug@1", "melt@3", "unplug@99999999999"})
        EXPECT_THROW(parseSimFault(text), std::invalid_argument) << text;
}

// An address fault must lie in the simulated chip's program memory; an exchange fits any chip.
TEST(SimFaults, AFaultFitsTheSimulatedChipOrSaysWhyNot)
{
    struct Case {
        const char* text;
        std::uint32_t flashSize;
        const char* misfit;
    };
    // The size is the first address outside: with 0x6000, the last one that fits is 0x5FFF. The
    // 40000 of "unplug" is larger than 0x6000 (24576) but counts exchanges, so it fits.
    for (const Case& c :
         {Case{"stuck@0x7FFF", 0x8000, ""},
          Case{"stuck@0x8000", 0x8000,
               "stuck@ADDR: 0x8000 is not in the simulated chip's program memory, 0x0000 to 0x7FFF"},
          Case{"stuck@0x6000:1-2", 0x6000,
               "stuck@ADDR: 0x6000 is not in the simulated chip's program memory, 0x0000 to 0x5FFF"},
          Case{"unplug@40000", 0x6000, ""}, Case{"long-read@99999", 0x6000, ""}, Case{"bad-version", 0x6000, ""}})
        EXPECT_EQ(simFaultMisfit(parseSimFault(c.text), c.flashSize), c.misfit) << c.text;
}

// Every row of the fault table reads back as its own kind, and the help's list names them all.
TEST(SimFaults, EveryRowParsesAndIsListed)
{
    const std::string list = simFaultSyntaxList(" or ");
    for (const SimFaultRow& row : kSimFaults) {
        const std::string syntax = simFaultSyntax(row);
        // The syntax of a row with an argument holds a placeholder, which does not parse, so a
        // number takes its place.
        EXPECT_EQ(parseSimFault(row.argument.empty() ? syntax : std::string(row.name) + "@7").kind, row.kind) << syntax;
        EXPECT_NE(list.find(syntax), std::string::npos) << syntax;
    }
}

// docs/cli.md's fault table is the table, row for row.
TEST(SimFaults, TheDocumentationTableIsTheTable)
{
    // The documentation is found relative to the test data, so the test fails when this variable
    // is not set.
    const char* data = std::getenv("PINDREL_TEST_DATA");
    ASSERT_NE(data, nullptr);
    std::ifstream docs(std::string(data) + "/../docs/cli.md");
    ASSERT_TRUE(docs) << "docs/cli.md";
    std::vector<std::string> rows;
    bool inTable = false;
    // Skips everything up to the table's header, then collects the rows that start with a
    // backquoted name. The separator line is passed over, and any other line ends the table.
    for (std::string line; std::getline(docs, line);) {
        if (line == "| fault | effect |")
            inTable = true;
        else if (inTable && line.rfind("| `", 0) == 0)
            rows.push_back(line);
        else if (inTable && line != "|---|---|")
            break;
    }
    std::vector<std::string> expected;
    for (const SimFaultRow& row : kSimFaults)
        expected.push_back("| `" + simFaultSyntax(row) + "` | " + std::string(row.effect) + " |");
    // An exact comparison of text and order: a changed effect, a swapped row or a renamed header,
    // which leaves no rows at all, fails here.
    EXPECT_EQ(rows, expected);
}

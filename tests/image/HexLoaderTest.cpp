/*
 * Runs the HEX loader on files written to a temporary folder and compares what is left behind:
 * image cells, maxima, flags, log lines and the sequence of status, box and log events. Tables of
 * cases drive parameterised tests for files that load, files refused with an error and paths that
 * give no readable file; single tests cover repeated loads, seed files and small helpers. Helper
 * functions compute record checksums and the expected report, so a table row holds little more
 * than its own data. The fixture fills the image with a non-blank pattern before a load, so cells
 * the loader fails to wipe turn up in the comparison.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "image/HexLoader.h"
#include "image/HexRecords.h"
#include "image/Pic.h"
#include "report/Error.h"
#include "report/Frontend.h"
#include "report/Log.h"

using namespace pindrel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// The enumerators index kNames in Cell's printer, so a new region needs its name at the same
// position there. It also needs a collect call in filledCells, or its cells are never compared.
enum class Region { Flash, Eeprom, Id, Config };

// One filled place in the image. The index counts from the start of the region's array and is not
// the address in the HEX file: a byte at 0xF00010 is Eeprom index 0x10, one at 0x300000 is Config
// index 0.
struct Cell {
    Region region;
    std::size_t index;
    int value;
    friend bool operator==(const Cell&, const Cell&) = default;
    // GoogleTest finds this by argument-dependent lookup when a comparison fails; without it the
    // cell would show as raw bytes. The one std::hex stays in force for the value as well.
    friend void PrintTo(const Cell& c, std::ostream* os)
    {
        static const char* const kNames[] = {"Flash", "Eeprom", "Id", "Config"};
        *os << kNames[static_cast<int>(c.region)] << "[0x" << std::hex << c.index << "]=0x" << c.value;
    }
};

// Every cell that is not blank, region by region in address order.
std::vector<Cell> filledCells(const TPIC& image)
{
    std::vector<Cell> cells;
    // The blank value comes with its array because Flash is compared with kFlashBlank and the
    // others with kCellBlank. Cases below expect a 0xFF at Flash 0x8000 to be listed as filled, so
    // kFlashBlank has to differ from 0xFF; a stored value equal to the blank one would not be seen
    // here.
    auto collect = [&cells](Region region, const auto& array, auto blank) {
        for (std::size_t i = 0; i < array.size(); ++i)
            if (array[i] != blank)
                cells.push_back({region, i, static_cast<int>(array[i])});
    };
    collect(Region::Flash, image.Flash, kFlashBlank);
    collect(Region::Eeprom, image.Eeprom, kCellBlank);
    collect(Region::Id, image.Id, kCellBlank);
    collect(Region::Config, image.Config, kCellBlank);
    return cells;
}

// Compares whole arrays, blank cells included, for the tests in which a load must leave the image
// untouched.
bool sameImage(const TPIC& a, const TPIC& b)
{
    return a.Flash == b.Flash && a.Eeprom == b.Eeprom && a.Id == b.Id && a.Config == b.Config;
}

// Takes only the low eight bits, high digit first: 0x3F gives '3' from the shift and 'F' from the
// mask. The digits are upper case, so the case with lower-case records is written out as literal
// text.
std::string hexByte(unsigned value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

// One record with its checksum, no line end.
std::string rec(unsigned type, unsigned offset, const std::vector<unsigned>& bytes)
{
    // The checksum covers the length, both offset bytes and the type as well as the data, so the
    // header goes into the same list, in the order the record holds it.
    std::vector<unsigned> all{static_cast<unsigned>(bytes.size()), offset >> 8, offset & 0xFF, type};
    all.insert(all.end(), bytes.begin(), bytes.end());
    unsigned sum = 0;
    std::string text = ":";
    for (unsigned b : all) {
        text += hexByte(b);
        sum += b;
    }
    // The checksum brings the sum of the record's bytes to 0 modulo 256. For rec(0, 0x7FFF,
    // {0x12}) the bytes 01, 7F, FF, 00 and 12 add up to 0x191, the low byte is 0x91, and 0x100 -
    // 0x91 gives 6F. The outer mask matters when the low byte is 0: 0x100 must then become 00.
    return text + hexByte((0x100 - (sum & 0xFF)) & 0xFF);
}

// Length 0, offset 0, type 1, hence the checksum FF. It has to stand above the case tables,
// because objects in one source file are initialised in the order of their definitions and the
// tables copy it.
const std::string kEnd = ":00000001FF";

// Builds the expected log of a finished load; extra lines go between the EEPROM line and the
// closing empty line. The rows give k FLASH as the highest address / 1024 + 1, so 0x7FFF needs 32
// and 0x8000 needs 33, and a file without program data still reports 1. EEPROM bytes are the
// highest offset + 1, so -1 gives 0.
std::vector<std::string> report(int kFlash, int eepromBytes, std::vector<std::string> extra = {})
{
    std::vector<std::string> lines{"-- HEX-file loaded", "-- " + std::to_string(kFlash) + " k FLASH needed",
                                   "-- " + std::to_string(eepromBytes) + " Byte EEPROM needed"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    lines.push_back("");
    return lines;
}

// Only the difference between two calls means something: the count includes the descriptor the
// directory iterator itself holds while it reads the list. Where no list can be read, both calls
// give 0 and the comparison says nothing about open files.
std::size_t openFileCount()
{
#ifdef _WIN32
    return 0; // no such list here, and under wine /proc is the host process's
#else
    std::error_code ec;
    fs::directory_iterator it("/proc/self/fd", ec);
    if (ec)
        return 0;
    return static_cast<std::size_t>(std::distance(it, fs::directory_iterator{}));
#endif
}

// The loader's three outlets, recorded as one sequence so their order shows too.
class LoaderFixture {
  public:
    LoaderFixture()
    {
        // Cells no file below fills, so a load that does not wipe the image shows.
        image->Flash.fill(0x5A);
        image->Eeprom.fill(0x5A);
        image->Id.fill(0x5A);
        image->Config.fill(0x5A);
        // The listener keeps a pointer to this fixture, so the fixture must stay where it was
        // built. The prefixes "log ", "status " and "box " tell the outlets apart in the shared
        // list.
        log.setListener([this](const std::string& line) { events.push_back("log " + line); });
    }

    // Gives each test its own folder, so tests running side by side do not overwrite each other's
    // firmware.hex. It needs a running test, since the folder name comes from current_test_info().
    // A second call with the same name in one test replaces the file.
    std::string writeFile(const std::string& text, const std::string& name = "firmware.hex")
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string dirName = std::string(test->test_suite_name()) + "." + test->name();
        // Names of parameterised tests contain slashes, which would become nested folders.
        // HexLoader/ValidFile turns into HexLoader_ValidFile.
        for (char& c : dirName)
            if (c == '/')
                c = '_';
        const fs::path dir = fs::path(::testing::TempDir()) / "pindrel_image" / dirName;
        fs::create_directories(dir);
        const fs::path path = dir / name;
        // Binary mode keeps CR, LF and CRLF as the case gives them on every platform. The
        // temporary stream is closed at the end of this statement, so the file is complete before
        // the loader opens it.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    struct Status : StatusBar {
        std::vector<std::string>& events;
        explicit Status(std::vector<std::string>& e) : events(e) {}
        void setPanelText(int panel, std::string_view text) override
        {
            // Clearing a panel shows up as a bare prefix: an empty text for panel 1 is recorded as
            // "status 1 ", with the trailing blank.
            events.push_back("status " + std::to_string(panel) + " " + std::string(text));
        }
    };
    struct Box : MessageWindow {
        std::vector<std::string>& events;
        explicit Box(std::vector<std::string>& e) : events(e) {}
        void showMessage(std::string_view text) override { events.push_back("box " + std::string(text)); }
    };

    // Members are initialised in this order. The list comes first because status and box hold
    // references to it, and the loader last because it is given the image, the log and both
    // windows.
    std::vector<std::string> events;
    std::unique_ptr<TPIC> image = std::make_unique<TPIC>();
    LineLog log;
    Status status{events};
    Box box{events};
    HexLoader loader{*image, log, status, box};
};

// ---- Files that load ------------------------------------------------------------------

struct ValidCase {
    const char* name;
    // Shows the case by name in test output instead of dumping its bytes.
    friend void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }
    // Lines without their line ends; the test adds CRLF, LF or CR, so one row covers three files.
    std::vector<std::string> lines;
    std::vector<std::string> log;
    // In the order filledCells gives them, by region and then by rising index, whatever the order
    // of the records in the file.
    std::vector<Cell> cells;
    // The two maxima start differently: 0 stands both for no program data and for data at address
    // 0 alone, while -1 means no EEPROM data, so a single byte at offset 0 can be told from none.
    std::int32_t maxFlash = 0;
    std::int32_t maxEeprom = -1;
    bool config = false;
    // When false, the file stops right behind the last line's final character.
    bool finalLineEnd = true;
};

// Values left out at the end of a row take the defaults above. In SegmentAndUpperWordsAdd the
// segment word 0x0800 counts 16 bytes a step and gives 0x8000, the upper word 1 gives 0x10000, and
// with offset 4 the byte lands at 0x18004, which needs 97 k. In FlashStraddles1FFFE only the two
// bytes up to 0x1FFFF are stored, and the maximum stops there too.
const ValidCase kValidCases[] = {
    {"EndRecordOnly", {kEnd}, report(1, 0), {}},
    {"EndRecordWithoutLineEnd", {kEnd}, report(1, 0), {}, 0, -1, false, false},
    {"FlashAt7FFFFits", {rec(0, 0x7FFF, {0x12}), kEnd}, report(32, 0), {{Region::Flash, 0x7FFF, 0x12}}, 0x7FFF},
    {"FlashAt8000DoesNotFit",
     {rec(0, 0x8000, {0x34}), kEnd},
     report(33, 0, {"## code don't fits into FLASH"}),
     {{Region::Flash, 0x8000, 0x34}},
     0x8000},
    {"EepromAtFFFits",
     {":0200000400F00A", rec(0, 0x00FF, {0x56}), rec(0, 0x0010, {0x65}), kEnd},
     report(1, 256),
     {{Region::Eeprom, 0x10, 0x65}, {Region::Eeprom, 0xFF, 0x56}},
     0,
     0xFF},
    {"EepromAt100DoesNotFit",
     {":0200000400F00A", rec(0, 0x0100, {0x57}), kEnd},
     report(1, 257, {"## data don't fits into EEPROM"}),
     {{Region::Eeprom, 0x100, 0x57}},
     0,
     0x100},
    {"ConfigAt300000",
     {":020000040030CA", rec(0, 0x0000, {0x3F}), kEnd},
     report(1, 0, {"-- HEX-file contains Config-data"}),
     {{Region::Config, 0, 0x3F}},
     0,
     -1,
     true},
    {"ConfigAt30000EIsNoRegion",
     {":020000040030CA", rec(0, 0x000E, {0x11}), kEnd},
     report(1, 0, {"## data at 0x30000E lies in no memory window and was dropped"}),
     {}},
    {"ConfigStraddles30000D",
     {":020000040030CA", rec(0, 0x000D, {0x22, 0x33}), kEnd},
     report(1, 0, {"-- HEX-file contains Config-data", "## data at 0x30000E lies in no memory window and was dropped"}),
     {{Region::Config, 13, 0x22}},
     0,
     -1,
     true},
    {"FlashStraddles1FFFE",
     {rec(4, 0, {0x00, 0x01}), rec(0, 0xFFFE, {1, 2, 3, 4}), kEnd},
     report(
         128, 0,
         {"## code don't fits into FLASH", "## data at 0x020000..0x020001 lies in no memory window and was dropped"}),
     {{Region::Flash, 0x1FFFE, 1}, {Region::Flash, 0x1FFFF, 2}},
     0x1FFFF},
    {"IdStraddles1FFFFE",
     {rec(4, 0, {0x00, 0x1F}), rec(0, 0xFFFE, {5, 6, 7, 8}), kEnd},
     report(1, 0, {"## data at 0x1FFFFE..0x1FFFFF lies in no memory window and was dropped"}),
     {{Region::Id, 0, 7}, {Region::Id, 1, 8}}},
    {"OffsetFFFFDoesNotWrap",
     {rec(0, 0xFFFF, {0xA1, 0xA2}), kEnd},
     report(65, 0, {"## code don't fits into FLASH"}),
     {{Region::Flash, 0xFFFF, 0xA1}, {Region::Flash, 0x10000, 0xA2}},
     0x10000},
    {"SegmentAndUpperWordsAdd",
     {rec(2, 0, {0x08, 0x00}), rec(4, 0, {0x00, 0x01}), rec(0, 0x0004, {0x77}), kEnd},
     report(97, 0, {"## code don't fits into FLASH"}),
     {{Region::Flash, 0x18004, 0x77}},
     0x18004},
    {"LowerCaseDigits",
     {":04001000deadbeefb4", ":00000001ff"},
     report(1, 0),
     {{Region::Flash, 0x10, 0xDE},
      {Region::Flash, 0x11, 0xAD},
      {Region::Flash, 0x12, 0xBE},
      {Region::Flash, 0x13, 0xEF}},
     0x13},
    {"OtherTypeIsLoggedAndParsingGoesOn",
     {rec(5, 0, {0, 0, 0x12, 0x34}), rec(3, 0, {0, 0, 0, 0}), rec(0, 0x20, {0x99}), kEnd},
     [] {
         // The lines about other record types come ahead of the report, where report() has no
         // place for extra lines, so they are put in front here.
         auto lines = report(1, 0);
         lines.insert(lines.begin(), {"## error in HEX-file, type: 5", "## error in HEX-file, type: 3"});
         return lines;
     }(),
     {{Region::Flash, 0x20, 0x99}},
     0x20},
    {"ZeroLengthDataStoresNothing",
     {rec(0, 0x7000, {}), rec(0, 0x10, {0x42}), kEnd},
     report(1, 0),
     {{Region::Flash, 0x10, 0x42}},
     0x10},
    // The word sits behind the type whatever the length byte says; the checksum follows
    // whichever is longer, the word or the data.
    {"WordsIgnoreTheLengthByte",
     {":0000000400F00C", ":040000020001AABB94", rec(0, 5, {0x66}), kEnd},
     report(1, 22),
     {{Region::Eeprom, 0x15, 0x66}},
     0,
     0x15},
    {"NothingAfterTheEndRecordIsRead",
     {rec(0, 0, {1}), kEnd, "garbage \x01 :zz", "", ":0100000012EC"},
     report(1, 0, {"## 1 record after the end-of-file record was not read"}),
     {{Region::Flash, 0, 1}}},
    // A second file appended to the first: its records are counted, never parsed; comments,
    // blank lines and other text stay silent, and the old end-of-file mark ends the count.
    {"RecordsAfterTheEndRecordAreCounted",
     {rec(0, 0, {1}), kEnd, ";PIC18F4550", "", rec(4, 0, {0x00, 0xF0}), rec(0, 0, {2}), " \t:zz", kEnd, "x:00",
      "\x1A" + kEnd},
     report(1, 0, {"## 4 records after the end-of-file record were not read"}),
     {{Region::Flash, 0, 1}}},
    {"RecordOnTheEndRecordsLine",
     {kEnd + rec(0, 0, {2})},
     report(1, 0, {"## 1 record after the end-of-file record was not read"}),
     {}},
    {"AnyRecordMarkAndBlanksBehindTheChecksum", {"=0100000012ED \t ", kEnd}, report(1, 0), {{Region::Flash, 0, 0x12}}},
    {"HighestAddressNotLast",
     {rec(0, 0x7FFF, {1}), rec(0, 0x0000, {2}), kEnd},
     report(32, 0),
     {{Region::Flash, 0, 2}, {Region::Flash, 0x7FFF, 1}},
     0x7FFF},
    {"LaterByteWins",
     {rec(0, 0x40, {1}), rec(0, 0x40, {2}), kEnd},
     report(1, 0, {"## records give different values for 0x000040; the last one given is kept"}),
     {{Region::Flash, 0x40, 2}},
     0x40},
    // The lowest address is named and the rest counted, each once; the same byte given again
    // is no difference.
    {"DifferentValuesNameTheLowestAddress",
     {rec(0, 0x50, {5, 6}), rec(0, 0x40, {1, 2}), rec(0, 0x40, {1, 2}), rec(0, 0x51, {7}), rec(0, 0x41, {3}),
      rec(0, 0x41, {4}), kEnd},
     report(1, 0, {"## records give different values for 0x000041 and 1 more address; the last one given is kept"}),
     {{Region::Flash, 0x40, 1}, {Region::Flash, 0x41, 4}, {Region::Flash, 0x50, 5}, {Region::Flash, 0x51, 7}},
     0x51},
    {"DifferentValuesInOtherRegions",
     {":020000040030CA", rec(0, 0, {0x3F}), rec(0, 0, {0x3F}), ":0200000400F00A", rec(0, 0x10, {1}), rec(0, 0x10, {2}),
      kEnd},
     report(1, 17,
            {"-- HEX-file contains Config-data",
             "## records give different values for 0xF00010; the last one given is kept"}),
     {{Region::Eeprom, 0x10, 2}, {Region::Config, 0, 0x3F}},
     0,
     0x10,
     true},
    // The loader's limit is the same for both targets; 0xFF there is what blank FLASH holds,
    // also when it lands past the image's window.
    {"OnlyFFPast7FFF",
     {rec(0, 0x7FF0, {1}), rec(0, 0x8000, {0xFF, 0xFF}), rec(4, 0, {0x00, 0x02}), rec(0, 0, {0xFF}), kEnd},
     report(33, 0,
            {"## code don't fits into FLASH", "-- past 0x7FFF the file holds only 0xFF, which blank FLASH holds anyway",
             "## data at 0x020000 lies in no memory window and was dropped"}),
     {{Region::Flash, 0x7FF0, 1}, {Region::Flash, 0x8000, 0xFF}, {Region::Flash, 0x8001, 0xFF}},
     0x8001},
    {"FFPast7FFFButProgramPastTheWindow",
     {rec(0, 0x8000, {0xFF}), rec(4, 0, {0x00, 0x02}), rec(0, 0, {0x12}), kEnd},
     report(33, 0, {"## code don't fits into FLASH", "## data at 0x020000 lies in no memory window and was dropped"}),
     {{Region::Flash, 0x8000, 0xFF}},
     0x8000},
    // Runs are joined across records and reported in address order, one line each.
    {"DataInNoWindowIsWarnedPerRun",
     {rec(4, 0, {0x00, 0x10}), rec(0, 0x0010, {1, 2}), rec(0, 0x0000, {3, 4, 5, 6}), rec(0, 0x0004, {7}),
      rec(4, 0, {0x00, 0xF0}), rec(0, 0x0400, {8}), rec(4, 0, {0x12, 0x34}), rec(0, 0x5678, {0xFF}), kEnd},
     report(1, 0,
            {"## data at 0x100000..0x100004 lies in no memory window and was dropped",
             "## data at 0x100010..0x100011 lies in no memory window and was dropped",
             "## data at 0xF00400 lies in no memory window and was dropped",
             "## data at 0x12345678 lies in no memory window and was dropped"}),
     {}},
};

struct LineEnd {
    const char* name;
    const char* text;
    friend void PrintTo(const LineEnd& e, std::ostream* os) { *os << e.name; }
};

// GoogleTest builds a new object for each pair of case and line end, so each load starts from the
// 0x5A pattern with an empty event list.
class ValidFile : public ::testing::TestWithParam<std::tuple<ValidCase, LineEnd>>, public LoaderFixture {};

TEST_P(ValidFile, GivesItsReportAndCells)
{
    const auto& [c, lineEnd] = GetParam();
    std::string text;
    // The last line gets a line end only if the case asks for one; the lines before it always do.
    for (std::size_t i = 0; i < c.lines.size(); ++i)
        text += c.lines[i] + (i + 1 < c.lines.size() || c.finalLineEnd ? lineEnd.text : "");
    loader.HexFileName = writeFile(text);

    loader.LoadFile();

    EXPECT_TRUE(loader.FileLoaded);
    EXPECT_EQ(log.lines(), c.log);
    // Checks for missing cells and for surplus ones: if the image were not wiped, the 0x5A pattern
    // would be listed here too.
    EXPECT_EQ(filledCells(*image), c.cells);
    EXPECT_EQ(loader.MaxFlashAddress, c.maxFlash);
    EXPECT_EQ(loader.MaxEepromOffset, c.maxEeprom);
    EXPECT_EQ(loader.HasConfigData, c.config);
    // Has to stop the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "status 1 ") << "a finished load clears the error panel, last";
}

// The test names are built from these parts, as in EndRecordOnly_CRLF. GoogleTest needs them
// unique and made of letters, digits and underscores, so that holds for the name of a new row as
// well.
INSTANTIATE_TEST_SUITE_P(
    HexLoader, ValidFile,
    ::testing::Combine(::testing::ValuesIn(kValidCases),
                       ::testing::Values(LineEnd{"CRLF", "\r\n"}, LineEnd{"LF", "\n"}, LineEnd{"CR", "\r"})),
    [](const auto& row) { return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name; });

// ---- Files that must not load -----------------------------------------------------------

struct BrokenCase {
    const char* name;
    friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
    // The whole file with its line ends, unlike the valid cases, because where a line breaks off
    // is often the point of the case.
    std::string text;
    // Compared in full, so it starts with firmware.hex, the default name in writeFile.
    std::string error;
};

// Columns count from 1 with the record mark in column 1, so the G in ":01000G0012ED" is column 7.
// A line that is too short is reported one past its last character: 13 characters end at column
// 14. BinaryGarbage passes its length explicitly because the text starts with a zero byte, which
// passes as the record mark. In AddressPast32Bits, 0xFFFF0000 from the upper word plus 0xFFFF0
// from the segment word gives 0x1000EFFF0.
const BrokenCase kBrokenCases[] = {
    {"WrongChecksum", ":0100000012EC\n" + kEnd + "\n",
     "firmware.hex, line 1: checksum is 0xEC, the record's bytes need 0xED"},
    {"WrongChecksumOnLineThree", ":0100000012ED\r\n:0100010034CA\r\n:00000001FE\r\n",
     "firmware.hex, line 3: checksum is 0xFE, the record's bytes need 0xFF"},
    {"WrongChecksumOnOtherType", ":00000003FC\n" + kEnd + "\n",
     "firmware.hex, line 1: checksum is 0xFC, the record's bytes need 0xFD"},
    {"LetterIsNoDigit", ":01000G0012ED\n" + kEnd + "\n",
     "firmware.hex, line 1, column 7: 'G' is not a hexadecimal digit"},
    {"SpaceIsNoDigit", ":01 000012ED\n" + kEnd + "\n",
     "firmware.hex, line 1, column 4: 0x20 is not a hexadecimal digit"},
    {"ControlCharacterIsNoDigit", ":0100000012E\x7F\n" + kEnd + "\n",
     "firmware.hex, line 1, column 13: 0x7F is not a hexadecimal digit"},
    {"BinaryGarbage", std::string("\x00\xFF\xFE\x13\x37", 5),
     "firmware.hex, line 1, column 2: 0xFF is not a hexadecimal digit"},
    {"NoEndRecord", ":0100000012ED\n", "firmware.hex: no end-of-file record; the file ends after line 1"},
    {"NoEndRecordNoLineEnd", ":0100000012ED", "firmware.hex: no end-of-file record; the file ends after line 1"},
    {"EndMarkCharacterEndsTheFile", ":0100000012ED\r\n\x1A" + kEnd + "\r\n",
     "firmware.hex: no end-of-file record; the file ends after line 1"},
    {"EmptyFile", "", "firmware.hex: no end-of-file record; the file is empty"},
    {"ShortDataRecord", ":100000000102030405060708\n" + kEnd + "\n",
     "firmware.hex, line 1: the line ends at column 26, before the data byte 9 of 16"},
    {"LengthByteTooLarge", ":0200000012ED\n" + kEnd + "\n",
     "firmware.hex, line 1: the line ends at column 14, before the checksum"},
    {"ShortUpperWord", ":02000004001\n" + kEnd + "\n",
     "firmware.hex, line 1: the line ends at column 13, before the upper word"},
    {"TruncatedFile", ":10000000010203",
     "firmware.hex, line 1: the file ends at column 16, before the data byte 4 of 16"},
    {"BlankLine", ":0100000012ED\n\n" + kEnd + "\n",
     "firmware.hex, line 2: the line ends at column 1, before the record mark"},
    {"UpperWord8000", ":0200000480007A\n:0100000012ED\n" + kEnd + "\n",
     "firmware.hex, line 2: data byte 1 of 1 lies at address 0x80000000, beyond the highest address 0x7FFFFFFF"},
    {"TwoRecordsOnOneLine", ":0100000012ED:0100010034CA\n" + kEnd + "\n",
     "firmware.hex, line 1, column 14: ':' follows the record's checksum; a line holds one record"},
    {"TextBehindTheChecksum", ":0100000012ED \tx\n" + kEnd + "\n",
     "firmware.hex, line 1, column 16: 'x' follows the record's checksum; a line holds one record"},
    {"AddressSumOverflows", ":020000047FFF7C\n:02FFFF00AABB9B\n" + kEnd + "\n",
     "firmware.hex, line 2: data byte 2 of 2 lies at address 0x80000000, beyond the highest address 0x7FFFFFFF"},
    // Upper and segment words together reach past 32 bits; the address is shown whole.
    {"AddressPast32Bits", ":02000004FFFFFC\n:02000002FFFFFE\n:0100000012ED\n" + kEnd + "\n",
     "firmware.hex, line 3: data byte 1 of 1 lies at address 0x1000EFFF0, beyond the highest address 0x7FFFFFFF"},
};

class BrokenFile : public ::testing::TestWithParam<BrokenCase>, public LoaderFixture {};

TEST_P(BrokenFile, AbandonsTheLoadWithItsError)
{
    loader.HexFileName = writeFile(GetParam().text);
    // Counted after writeFile has closed its stream, so a difference later can only come from the
    // load.
    const std::size_t filesBefore = openFileCount();

    // Stays empty if nothing is thrown, which keeps "no error" apart from an error with an empty
    // text. An exception of another type is not caught here and fails the test through GoogleTest.
    std::optional<std::string> error;
    try {
        loader.LoadFile();
    } catch (const HexFileError& e) {
        error = e.what();
    }

    // Must stop the test, because the next check dereferences the value.
    ASSERT_TRUE(error.has_value()) << "the load went through";
    EXPECT_EQ(*error, GetParam().error);
    EXPECT_EQ(openFileCount(), filesBefore) << "the file was left open";
    EXPECT_TRUE(events.empty()) << "no report, no status change, no message box";
    EXPECT_TRUE(loader.FileLoaded) << "the file could be opened; the error is what stops the upload";
}

INSTANTIATE_TEST_SUITE_P(HexLoader, BrokenFile, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A record is used only once its checksum holds; what earlier records stored stays.
TEST(HexLoaderError, KeepsEarlierRecordsButNothingOfTheBadOne)
{
    LoaderFixture f;
    // The second record would put 3 and 4 at Flash 2 and 3. Its bytes 02 00 02 00 03 04 add up to
    // 0x0B and need the checksum 0xF5, but 00 follows the data.
    f.loader.HexFileName = f.writeFile(rec(0, 0, {1, 2}) + "\n:02000200030400F4\n" + kEnd + "\n");
    EXPECT_THROW(f.loader.LoadFile(), HexFileError);
    // The exact list shows three things: the first record stayed, nothing of the second was
    // stored, and the 0x5A pattern was wiped before the error.
    EXPECT_THAT(filledCells(*f.image), ElementsAre(Cell{Region::Flash, 0, 1}, Cell{Region::Flash, 1, 2}));
}

// ---- Files that cannot be opened ------------------------------------------------------

class Unopenable : public ::testing::TestWithParam<const char*>, public LoaderFixture {};

TEST_P(Unopenable, GivesTheThreeReportsAndKeepsTheImage)
{
    // Writing a real file first makes sure the folder exists, so that "Missing" lacks just the
    // file while "MissingFolder" lacks the folder above it too.
    const std::string existing = writeFile(kEnd + "\n");
    const std::string path =
        std::string(GetParam()) == "Missing" ? existing + ".missing" : existing + ".gone/firmware.hex";
    // A value unlike the 0x5A pattern, so that a load refilling the image with one value would be
    // noticed. The copy has to be taken after this.
    image->Flash[5] = 0x42;
    const auto before = std::make_unique<TPIC>(*image);
    // Set beforehand so that the false checked below must come from the load itself.
    loader.FileLoaded = true;
    loader.HexFileName = path;

    loader.LoadFile();

    EXPECT_FALSE(loader.FileLoaded);
    // The order counts: error panel first, then the message box with the whole path, then the log
    // with the file name alone.
    EXPECT_THAT(events, ElementsAre("status 1 !! file load ERROR !!", "box HEX-File  " + path + "  nicht gefunden",
                                    "log ## HEX-file  " + fs::path(path).filename().string() + " don't exists"));
    EXPECT_TRUE(sameImage(*image, *before));
}

INSTANTIATE_TEST_SUITE_P(HexLoader, Unopenable, ::testing::Values("Missing", "MissingFolder"),
                         [](const auto& row) { return std::string(row.param); });

// A path that is there but is no readable file is not "missing": the error says what it is.
struct UnreadableCase {
    const char* name;
    // Runs inside the test and not when the table is built, so nothing is created on disk before
    // the folder is ready.
    std::function<std::string(const fs::path& dir)> make; // returns the path to load
    const char* reason;
    friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }
};

// A reason is the tail of the error text. The FIFO has a wording of its own; the other rows expect
// the system's message for the failed access.
const UnreadableCase kUnreadableCases[] = {
    {"Directory", [](const fs::path& dir) { return dir.string(); }, "Is a directory"},
#ifndef _WIN32 // FIFOs, links and permission bits are POSIX's
    {"Fifo",
     [](const fs::path& dir) {
         // Opening a FIFO for reading normally waits for a writer. With none here, a loader that
         // opened the path before looking at its type would hang the test.
         const fs::path p = dir / "pipe.hex";
         ::mkfifo(p.c_str(), 0600);
         return p.string();
     },
     "it is a FIFO, not a regular file"},
    {"SymlinkLoop",
     [](const fs::path& dir) {
         // The two links name each other, so following either one never reaches a file. The first
         // may be made before its target exists.
         fs::create_symlink(dir / "b.hex", dir / "a.hex");
         fs::create_symlink(dir / "a.hex", dir / "b.hex");
         return (dir / "a.hex").string();
     },
     "Too many levels of symbolic links"},
    {"NoPermission",
     [](const fs::path& dir) {
         const fs::path p = dir / "locked.hex";
         // The content is a valid file, so missing permission is the only thing that can stop the
         // load. It has to be written before the permissions are taken away.
         std::ofstream(p) << kEnd << "\n";
         fs::permissions(p, fs::perms::none);
         return p.string();
     },
     "Permission denied"},
#endif
};

class Unreadable : public ::testing::TestWithParam<UnreadableCase>, public LoaderFixture {};

TEST_P(Unreadable, IsAnErrorWithTheRealReason)
{
#ifndef _WIN32
    if (std::string(GetParam().name) == "NoPermission" && ::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
#endif
    // The empty file is written only to get this test's own folder.
    const fs::path dir = fs::path(writeFile("")).parent_path() / "unreadable";
    // Clears what an earlier run left: create_symlink throws if the link is already there, and
    // locked.hex could not be written again without its permissions.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = GetParam().make(dir);
    image->Flash[5] = 0x42;
    const auto before = std::make_unique<TPIC>(*image);
    loader.FileLoaded = true;
    loader.HexFileName = path;
    const std::size_t filesBefore = openFileCount();

    try {
        loader.LoadFile();
        ADD_FAILURE() << "no error";
    } catch (const HexFileError& e) {
        EXPECT_EQ(std::string(e.what()), "HEX-file " + path + " cannot be read: " + GetParam().reason);
    }
    // Differs from a file with a broken record, where the flag stays true because the file could
    // be opened.
    EXPECT_FALSE(loader.FileLoaded);
    // Only the error panel changes; the message box and log line of a missing file must not
    // appear, since the exception carries the reason.
    EXPECT_THAT(events, ElementsAre("status 1 !! file load ERROR !!"));
    EXPECT_TRUE(sameImage(*image, *before));
    EXPECT_EQ(openFileCount(), filesBefore);
}

INSTANTIATE_TEST_SUITE_P(HexLoader, Unreadable, ::testing::ValuesIn(kUnreadableCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HexLoaderLoadFile, EmptyNameDoesNothingAtAll)
{
    // Both start values are needed: a load that always set or always cleared the flag would pass
    // with one of them.
    for (const bool loaded : {false, true}) {
        LoaderFixture f;
        f.image->Flash[7] = 0x11;
        const auto before = std::make_unique<TPIC>(*f.image);
        f.loader.FileLoaded = loaded;

        f.loader.LoadFile();

        EXPECT_EQ(f.loader.FileLoaded, loaded);
        EXPECT_TRUE(f.events.empty());
        EXPECT_TRUE(sameImage(*f.image, *before));
    }
}

TEST(HexLoaderLoadFile, NextFileReplacesTheWholeImage)
{
    LoaderFixture f;
    f.loader.HexFileName = f.writeFile(rec(0, 0x100, {1, 2, 3}) + "\n" + kEnd + "\n", "first.hex");
    f.loader.LoadFile();
    // The second file fills EEPROM only, so cells 0x100 to 0x102 and the maximum 0x102 from the
    // first load have to disappear; anything kept would show in the checks below.
    f.loader.HexFileName = f.writeFile(":0200000400F00A\n" + rec(0, 0, {9}) + "\n" + kEnd + "\n", "second.hex");
    f.loader.LoadFile();

    EXPECT_THAT(filledCells(*f.image), ElementsAre(Cell{Region::Eeprom, 0, 9}));
    EXPECT_EQ(f.loader.MaxFlashAddress, 0);
    EXPECT_EQ(f.loader.MaxEepromOffset, 0);
}

TEST(HexLoaderOpenHexfile16, FileThatCannotBeOpenedIsAnError)
{
    LoaderFixture f;
    f.loader.HexFileName = f.writeFile(kEnd) + ".gone";
    try {
        // Called directly, a missing file is an exception, while LoadFile reports it through the
        // three outlets and returns.
        f.loader.OpenHexfile16();
        ADD_FAILURE() << "no error";
    } catch (const HexFileError& e) {
        // Matches up to the bracket only, since the reason that follows is left open here.
        EXPECT_THAT(e.what(), HasSubstr("firmware.hex.gone: the file could not be opened ("));
    }
    EXPECT_TRUE(f.events.empty());
}

// ---- The seed files the fuzzer starts from: valid_* load, broken_* are refused ----------

TEST(HexLoaderSeeds, LoadOrFailByTheirName)
{
    const char* data = std::getenv("PINDREL_TEST_DATA");
    // Stops the test here, because building a path from a null pointer is undefined. The variable
    // must be set for this test to pass.
    ASSERT_NE(data, nullptr);
    int valid = 0;
    int broken = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(data) / "fuzz" / "corpus")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        // A new fixture for each seed, so no log line or cell of one file can satisfy the checks
        // of the next.
        LoaderFixture f;
        f.loader.HexFileName = entry.path().string();
        if (name.starts_with("valid_")) {
            ++valid;
            EXPECT_NO_THROW(f.loader.LoadFile());
            EXPECT_THAT(f.log.lines(), ::testing::Contains("-- HEX-file loaded"));
        } else if (name.starts_with("broken_")) {
            ++broken;
            EXPECT_THROW(f.loader.LoadFile(), HexFileError);
        }
    }
    // Without these two checks an empty folder or changed name prefixes would let the test pass
    // without loading anything. Files with neither prefix are not loaded or counted.
    EXPECT_GT(valid, 0);
    EXPECT_GT(broken, 0);
}

// ---- A real file ----------------------------------------------------------------------

// An XC8 build whose last program record ends with one 0xFF at 0x8000, kept beside the
// sources with other real files when they are there.
TEST(HexLoaderRealFile, BlankByteAt8000IsExplained)
{
    const char* data = std::getenv("PINDREL_TEST_DATA");
    ASSERT_NE(data, nullptr);
    const fs::path path = fs::path(data) / ".." / ".." / "shared" / "data" / "real-hex" /
                          "etiq_openlab-pic18f4550-eeprom-examples_example_13.2.x.production.hex";
    // A missing file skips the test, while a missing environment variable above fails it.
    if (!fs::exists(path))
        GTEST_SKIP() << path << " is not there";
    LoaderFixture f;
    f.loader.HexFileName = path.string();

    f.loader.LoadFile();

    // The byte from the file must be stored although it equals erased memory; it also makes 0x8000
    // the highest address and so gives the 33 k in the report.
    EXPECT_EQ(f.image->Flash[0x8000], 0xFF);
    EXPECT_EQ(f.log.lines(), report(33, 0,
                                    {"## code don't fits into FLASH",
                                     "-- past 0x7FFF the file holds only 0xFF, which blank FLASH holds anyway",
                                     "-- HEX-file contains Config-data"}));
}

// ---- Small helpers ----------------------------------------------------------------------

TEST(HexDigitValue, DigitsAndTheirNeighbours)
{
    // The characters just outside the three ranges catch a limit that is off by one: '/' and ':'
    // around the digits, '@' and 'G' around the capitals, '`' and 'g' around the small letters.
    // '\xFF' is negative where char is signed, so it must not be used as an index unchecked.
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15},  {'a', 10},
                                          {'f', 15}, {'/', -1}, {':', -1}, {'@', -1},  {'G', -1},
                                          {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1}, {'\xFF', -1}};
    // The message converts to unsigned char first, so '\xFF' is shown as 255 and not as -1.
    for (const auto& [c, value] : cases)
        EXPECT_EQ(HexDigitValue(c), value) << "character code " << static_cast<int>(static_cast<unsigned char>(c));
}

// A name without a slash comes back whole, and a path that ends in a slash has no file name and
// gives an empty string.
TEST(FileNamePart, DropsTheDirectory)
{
    EXPECT_EQ(fileNamePart("/home/me/fw/blink.hex"), "blink.hex");
    EXPECT_EQ(fileNamePart("blink.hex"), "blink.hex");
    EXPECT_EQ(fileNamePart("/home/me/fw/"), "");
    EXPECT_EQ(fileNamePart(""), "");
}

} // namespace

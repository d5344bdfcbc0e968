// Serial numbers that are stored before they are handed out, one state for every name of a
// log, and a series that goes on only as it began.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "jobs/SerialStore.h"
#include "support/TempDir.h"

using namespace pindrel;
using namespace pindrel::jobs;
using pindrel::test::TempDir;
using ::testing::HasSubstr;
using Kind = SerialStateError::Kind;

namespace {

std::string stateText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeState(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

SerialSeries series(std::uint64_t start, std::uint64_t step = 1, const char* format = "u16le",
                    std::uint32_t address = 0x2000)
{
    return SerialSeries{start, step, parseSerialFormat(format), address};
}

// The state's last line, where its series stands.
nlohmann::json lastLine(const std::string& state)
{
    std::string text = stateText(state);
    if (text.ends_with('\n'))
        text.pop_back();
    return nlohmann::json::parse(text.substr(text.rfind('\n') + 1));
}

// The next number the state holds.
std::uint64_t storedNext(const std::string& state)
{
    return lastLine(state)["next"].get<std::uint64_t>();
}

// The kind of SerialStateError the call threw, or nothing when it threw none.
std::optional<Kind> refusal(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SerialStateError& e) {
        return e.kind();
    }
    return std::nullopt;
}

} // namespace

// Each number is on the disk before it is handed out; a new store goes on after it.
TEST(SerialStore, NeverHandsOutANumberTwice)
{
    TempDir dir;
    const std::string log = dir.file("log.jsonl");
    const std::string state = serialStatePath(log);
    EXPECT_EQ(state, std::filesystem::weakly_canonical(log).string() + ".serial-state");
    {
        SerialStore store(log, series(100, 5));
        EXPECT_EQ(store.take(), 100u);
        EXPECT_EQ(storedNext(state), 105u);
        EXPECT_EQ(store.take(), 105u);
        EXPECT_EQ(refusal([&log] { SerialStore(log, series(100, 5)); }), Kind::Unusable) << "one station at a time";
    }
    {
        SerialStore restarted(log, series(100, 5));
        EXPECT_EQ(restarted.take(), 110u) << "the state wins over a lower start";
    }
    SerialStore jumped(log, series(500, 5));
    EXPECT_EQ(jumped.take(), 500u) << "a higher start wins over the state";
}

TEST(SerialStore, StopsWhereTheFormatEnds)
{
    TempDir dir;
    const std::string log = dir.file("s");
    SerialStore store(log, series(65535));
    EXPECT_EQ(store.take(), 65535u) << "the format's last number is a number";
    EXPECT_EQ(refusal([&store] { store.take(); }), Kind::Exhausted);
    EXPECT_EQ(storedNext(serialStatePath(log)), 65536u) << "the state is not moved back";

    const std::string bad = serialStatePath(dir.file("bad"));
    writeState(bad, "12a\n");
    EXPECT_EQ(refusal([&dir] { SerialStore(dir.file("bad"), series(1)); }), Kind::Unusable);
    EXPECT_EQ(stateText(bad), "12a\n");
}

// Links and FIFOs: not on Windows, which gives symbolic links to administrators only.
#ifndef _WIN32

// Every name of one log is one state and one lock: the numbers go on through a symbolic link
// or another spelling; a hard link, which would find a state of its own, is refused.
TEST(SerialStore, OneStateForEveryNameOfALog)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> otherName; // made while the first station runs
        bool refused;
    };
    for (const Case& c : {Case{"SymbolicLink",
                               [](const TempDir& d) {
                                   fs::create_symlink("log.jsonl", d.file("link.jsonl"));
                                   return d.file("link.jsonl");
                               },
                               false},
                          Case{"LinkedFolder",
                               [](const TempDir& d) {
                                   fs::create_directory_symlink(d.path(), d.file("here"));
                                   return d.file("here/log.jsonl");
                               },
                               false},
                          Case{"DotDot",
                               [](const TempDir& d) {
                                   fs::create_directory(d.file("sub"));
                                   return d.file("sub/../log.jsonl");
                               },
                               false},
                          Case{"HardLink",
                               [](const TempDir& d) {
                                   fs::create_hard_link(d.file("log.jsonl"), d.file("hard.jsonl"));
                                   return d.file("hard.jsonl");
                               },
                               true}}) {
        TempDir dir;
        writeState(dir.file("log.jsonl"), "");
        std::string other;
        {
            SerialStore first(dir.file("log.jsonl"), series(1000));
            other = c.otherName(dir);
            EXPECT_EQ(refusal([&other] { SerialStore(other, series(1000)); }), Kind::Unusable)
                << c.name << ": locked under every name";
            EXPECT_EQ(first.take(), 1000u);
        }
        if (c.refused) {
            try {
                SerialStore(other, series(1000));
                ADD_FAILURE() << c.name;
            } catch (const SerialStateError& e) {
                EXPECT_EQ(e.kind(), Kind::Unusable) << c.name;
                EXPECT_THAT(e.what(), HasSubstr("has 2 names (hard links)")) << c.name;
            }
            continue;
        }
        SerialStore second(other, series(1000));
        EXPECT_EQ(second.take(), 1001u) << c.name;
    }
}

#endif

// The state keeps its series: a run that asks for another one is refused, naming the state;
// the same series goes on, a start past the numbers begins anew there.
TEST(SerialStore, GoesOnOnlyWithItsOwnSeries)
{
    struct Case {
        const char* name;
        SerialSeries asked;
        std::optional<std::uint64_t> next; // none: refused
    };
    for (const Case& c :
         {Case{"Same", series(1000), 1001}, Case{"StartAtTheNext", series(1001), 1001},
          Case{"StartPastTheNext", series(5000), 5000}, Case{"OtherStep", series(1000, 2), {}},
          Case{"OtherFormat", series(1000, 1, "u32le"), {}}, Case{"OtherAddress", series(1000, 1, "u16le", 0x3000), {}},
          Case{"StartWithinTheNumbers", series(500), {}}}) {
        TempDir dir;
        const std::string log = dir.file("log.jsonl");
        SerialStore(log, series(1000)).take();
        try {
            SerialStore store(log, c.asked);
            EXPECT_EQ(store.next(), c.next) << c.name;
            EXPECT_EQ(storedNext(serialStatePath(log)), c.next) << c.name << ": the state says where it goes on";
        } catch (const SerialStateError& e) {
            EXPECT_FALSE(c.next) << c.name << ": " << e.what();
            EXPECT_EQ(e.kind(), Kind::Series) << c.name;
            EXPECT_THAT(e.what(), HasSubstr(serialStatePath(log))) << c.name;
            EXPECT_EQ(storedNext(serialStatePath(log)), 1001u) << c.name << ": left as it was";
        }
    }
}

// A bare number is the earlier form of the state: taken with any series, and rewritten with it.
TEST(SerialStore, ReadsTheEarlierFormAndWritesTheNew)
{
    TempDir dir;
    const std::string log = dir.file("log.jsonl");
    writeState(serialStatePath(log), "1005\n");
    SerialStore store(log, series(1000, 5, "ascii:8", 0x7FF0));
    EXPECT_EQ(store.next(), 1005u);
    EXPECT_EQ(
        lastLine(serialStatePath(log)),
        nlohmann::json({{"start", 1000}, {"step", 5}, {"format", "ascii:8"}, {"address", 0x7FF0}, {"next", 1005}}));
    EXPECT_EQ(store.take(), 1005u);
    EXPECT_THAT(stateText(serialStatePath(log)), ::testing::StartsWith("1005\n")) << "the earlier line is kept";
}

// The state is only appended to: a line a crash cut short is left, and does not count; the
// next goes on after the last whole one, on a line of its own.
TEST(SerialStore, ALineCutShortByACrashDoesNotCount)
{
    TempDir dir;
    const std::string log = dir.file("log.jsonl");
    {
        SerialStore store(log, series(1000));
        EXPECT_EQ(store.take(), 1000u);
        EXPECT_EQ(store.take(), 1001u);
    }
    // Cut in the middle of writing that 1002 is used, before 1002 went to any board.
    {
        std::ofstream(serialStatePath(log), std::ios::app) << R"({"next":100)";
    }
    {
        SerialStore store(log, series(1000));
        EXPECT_EQ(store.take(), 1002u);
    }
    EXPECT_THAT(stateText(serialStatePath(log)), HasSubstr("{\"next\":100\n"));
    EXPECT_EQ(storedNext(serialStatePath(log)), 1003u);
    {
        SerialStore store(log, series(1000));
        EXPECT_EQ(store.take(), 1003u) << "the cut line, now in the middle, still does not count";
    }
    // Anything else that is not a state line is refused, naming the line.
    {
        std::ofstream(serialStatePath(log), std::ios::app) << "1005\n{\"next\":1006}\n";
    }
    try {
        SerialStore store(log, series(1000));
        ADD_FAILURE() << "a bare number after the first line was taken";
    } catch (const SerialStateError& e) {
        EXPECT_EQ(e.kind(), Kind::Unusable);
        EXPECT_THAT(e.what(), HasSubstr(", line 7, holds neither a number nor a series"));
    }
}

#ifndef _WIN32

// A file ledger (--ledger FILE) is the file itself: two stations with logs of their own that
// name it through a symbolic or a hard link are one ledger, locked as one while the first runs,
// and numbered on as one after it.
TEST(SerialStore, AFileLedgerIsOneLedgerUnderEveryName)
{
    namespace fs = std::filesystem;
    for (const bool hard : {false, true}) {
        TempDir dir;
        const std::string ledger = dir.file("line3.serials");
        const std::string other = dir.file("other.serials");
        {
            SerialStore first(dir.file("a.jsonl"), series(1000), ledger);
            EXPECT_EQ(first.statePath(), fs::weakly_canonical(ledger).string());
            if (hard)
                fs::create_hard_link(ledger, other);
            else
                fs::create_symlink(ledger, other);
            EXPECT_EQ(first.take(), 1000u);
            try {
                SerialStore second(dir.file("b.jsonl"), series(1000), other);
                ADD_FAILURE() << (hard ? "hard" : "symbolic") << " link: a second station took the ledger";
            } catch (const SerialStateError& e) {
                EXPECT_EQ(e.kind(), Kind::Unusable);
                EXPECT_THAT(e.what(), HasSubstr("in use by another station"));
            }
            EXPECT_EQ(first.take(), 1001u);
        }
        SerialStore second(dir.file("b.jsonl"), series(1000), other);
        EXPECT_EQ(second.take(), 1002u) << (hard ? "hard" : "symbolic") << " link";
        EXPECT_FALSE(fs::exists(serialStatePath(dir.file("b.jsonl")))) << "no state beside the log";
    }
}

#endif

// What cannot number a board, or a second one, is refused before any, and a log made only for
// its lock goes again.
TEST(SerialStore, RefusesAtTheStartASeriesWithNoRoom)
{
    struct Case {
        const char* name;
        const char* state; // empty: none
        SerialSeries asked;
        Kind kind;
        const char* reason;
    };
    for (const Case& c :
         {Case{"Exhausted", "65536\n", series(1000), Kind::Exhausted,
               "the next serial number 65536 does not fit u16le"},
          Case{"ExhaustedInTheNewForm",
               R"({"address":8192,"format":"ascii:2","next":100,"start":90,"step":5})"
               "\n",
               series(90, 5, "ascii:2"), Kind::Exhausted, "the next serial number 100 does not fit ascii:2"},
          Case{"StepPastTheFormat", "", series(1, 18446744073709551615u), Kind::Series,
               "--serial-step 18446744073709551615 does not fit u16le"},
          Case{"StepPastEveryNumber", "", series(1, 18446744073709551615u, "ascii:20"), Kind::Series,
               "1 + 18446744073709551615 is past 18446744073709551615"}}) {
        TempDir dir;
        const std::string log = dir.file("log.jsonl");
        if (*c.state)
            writeState(serialStatePath(log), c.state);
        try {
            SerialStore store(log, c.asked);
            ADD_FAILURE() << c.name << ": started at " << store.next();
        } catch (const SerialStateError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(log)) << c.name;
        if (*c.state) {
            EXPECT_EQ(stateText(serialStatePath(log)), c.state) << c.name;
        }
    }
}

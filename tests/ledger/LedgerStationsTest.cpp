// Three stations on one series in a PostgreSQL ledger, 20 simulated boards each, some pulled out
// and some failing: no number on two boards (in the ledger, the logs and the boards' memory),
// every result in the ledger once, every number a board received committed or void, the rest
// released; also with a station killed and started again, and with the server stopped for 10 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "PgServer.h"
#include "cli/CliRunner.h"

using namespace pindrel::test;
using Json = nlohmann::json;

namespace {

constexpr std::size_t kStations = 3;
constexpr int kBoards = 20;
constexpr std::uint32_t kSerialAt = 0x2000; // blank in program.hex

struct Scenario {
    const char* name;
    bool killOne;
    bool outage;
    friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
};

// Boards 1-1 to 1-20 plugged in one after another; some pulled out in the middle of their
// flash, some with a cell that will not change.
std::vector<std::string> simulation(std::size_t station, const std::string& memory)
{
    std::mt19937 random(static_cast<unsigned>(17 + station));
    std::string plan;
    std::vector<std::string> args;
    for (int i = 1; i <= kBoards; ++i) {
        const std::string board = "1-" + std::to_string(i);
        plan += (plan.empty() ? "" : ",") + std::string("attach@") + std::to_string(0.15 * i) + ":" + board;
        switch (random() % 7) {
        case 0:
            args.insert(args.end(), {"--sim-fault", "unplug@60:" + board});
            break;
        case 1:
            args.insert(args.end(), {"--sim-fault", "stuck@0x1000:" + board});
            break;
        default:
            break;
        }
    }
    args.insert(args.begin(), {"--sim-plan", plan, "--sim-memory", memory});
    return args;
}

std::vector<std::string> stationArgs(std::size_t station, const std::filesystem::path& dir, const std::string& ledger)
{
    std::vector<std::string> args = simulation(station, (dir / "board.hex").string());
    args.insert(args.end(),
                {"station", kProgram, "--serial-at", "0x2000", "--serial-start", "1000", "--ledger", ledger,
                 "--ledger-block", "4", "--count", std::to_string(kBoards), "--log", (dir / "log.jsonl").string()});
    return args;
}

std::vector<Json> records(const std::filesystem::path& log)
{
    std::vector<Json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (Json::accept(line))
            out.push_back(Json::parse(line));
    return out;
}

// The u16le number a board's memory file holds at the serial's address; none when blank.
std::optional<std::uint64_t> boardSerial(const std::filesystem::path& hex)
{
    std::ifstream in(hex);
    std::uint32_t upper = 0;
    std::map<std::uint32_t, std::uint32_t> bytes;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 11 || line[0] != ':')
            continue;
        const auto byte = [&line](std::size_t i) {
            return static_cast<std::uint32_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
        };
        const std::uint32_t count = byte(0);
        const std::uint32_t address = (byte(1) << 8) | byte(2);
        if (byte(3) == 4)
            upper = ((byte(4) << 8) | byte(5)) << 16;
        else if (byte(3) == 0)
            for (std::uint32_t i = 0; i < count; ++i)
                bytes[upper + address + i] = byte(4 + i);
    }
    if (!bytes.contains(kSerialAt) || !bytes.contains(kSerialAt + 1))
        return std::nullopt;
    const std::uint64_t value = bytes[kSerialAt] | (bytes[kSerialAt + 1] << 8u);
    return value == 0xFFFF ? std::nullopt : std::optional(value);
}

double waitedSeconds(const std::string& out)
{
    const auto at = out.find("ledger: waited ");
    return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 15));
}

class LedgerStations : public WithPgServer<::testing::TestWithParam<Scenario>> {};

} // namespace

TEST_P(LedgerStations, EveryNumberOnceAndEveryResultKept)
{
    const Scenario& scenario = GetParam();
    TempDir dir;
    const std::string ledger = server.connection();
    if (!scenario.killOne && !scenario.outage) {
        const CliRun init = runCli({"ledger", "init", ledger}, dir.path());
        ASSERT_EQ(init.exitCode, 0) << init.err;
    }
    std::vector<std::filesystem::path> dirs;
    std::vector<RunningCli> running;
    for (std::size_t s = 0; s < kStations; ++s) {
        dirs.push_back(dir.path() / ("station-" + std::to_string(s)));
        std::filesystem::create_directory(dirs.back());
        running.push_back(startCli(stationArgs(s, dirs.back(), ledger), dirs.back()));
    }
    std::mt19937 random(7);
    if (scenario.outage) {
        ASSERT_TRUE(waitForOutput(running[0], "passed 2,")) << running[0].outSoFar;
        server.stop();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ASSERT_TRUE(server.start());
    }
    std::vector<CliRun> ended(kStations);
    if (scenario.killOne) {
        // At a moment the seed picks: after 2 to 8 results.
        const std::string after = "passed " + std::to_string(2 + random() % 7) + ",";
        if (!waitForOutput(running[1], after))
            ADD_FAILURE() << "station 1 ended before " << after << ": " << running[1].outSoFar;
        ::kill(running[1].pid, SIGKILL);
        const CliRun killed = finishCli(running[1]);
        EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
        running[1] = startCli(stationArgs(1, dirs[1], ledger), dirs[1]);
    }
    double waited = 0;
    for (std::size_t s = 0; s < kStations; ++s) {
        ended[s] = finishCli(running[s]);
        EXPECT_EQ(ended[s].exitCode == 0 || ended[s].exitCode == 1 || ended[s].exitCode == 5, true)
            << "station " << s << ": " << ended[s].exitCode << "\n"
            << ended[s].out << ended[s].err;
        waited += waitedSeconds(ended[s].out);
    }

    // The logs: each number on one board flash.
    std::map<std::uint64_t, Json> bySerial;
    std::size_t logged = 0;
    std::size_t duplicates = 0;
    std::map<std::string, std::set<std::string>> loggedByStation; // station name -> time|port
    for (std::size_t s = 0; s < kStations; ++s) {
        const auto log = records(dirs[s] / "log.jsonl");
        if (!scenario.killOne || s != 1) {
            EXPECT_EQ(log.size(), static_cast<std::size_t>(kBoards)) << "station " << s;
        }
        logged += log.size();
        for (const Json& r : log) {
            loggedByStation[std::to_string(s)].insert(r["time"].get<std::string>() + "|" +
                                                      r["port"].get<std::string>());
            if (r["serial"].is_null())
                continue;
            const auto serial = r["serial"].get<std::uint64_t>();
            if (!bySerial.emplace(serial, r).second) {
                ++duplicates;
                ADD_FAILURE() << "number " << serial << " twice in the logs";
            }
        }
    }

    // The ledger: every number a board received settled as its record says; none left
    // reserved; each number once (its primary key).
    std::map<std::string, std::size_t> states;
    std::size_t endedFirst = 0;
    for (const std::string& row : server.query("SELECT serial, state, coalesce(reason, '') FROM pindrel_numbers")) {
        std::istringstream fields(row);
        std::string serialText, state, reason;
        std::getline(fields, serialText, '|');
        std::getline(fields, state, '|');
        std::getline(fields, reason);
        ++states[state];
        const std::uint64_t serial = std::stoull(serialText);
        if (const auto it = bySerial.find(serial); it != bySerial.end()) {
            EXPECT_EQ(state, it->second["result"] == "ok" ? "committed" : "void") << serial << ": " << it->second;
        } else if (state == "void") {
            EXPECT_EQ(reason, "the station ended before this board's result") << serial;
            ++endedFirst;
        } else {
            EXPECT_EQ(state, "released") << serial << " is in no log";
        }
    }
    EXPECT_EQ(states["reserved"], 0u);
    EXPECT_EQ(states["committed"] + states["void"] - endedFirst, bySerial.size());

    // The boards: each one whose last flash passed holds its number, so no two hold one.
    std::set<std::uint64_t> onBoards;
    for (std::size_t s = 0; s < kStations; ++s) {
        std::map<std::string, Json> last;
        for (const Json& r : records(dirs[s] / "log.jsonl"))
            last[r["port"].get<std::string>()] = r;
        for (const auto& [port, r] : last) {
            if (r["result"] != "ok")
                continue;
            const int k = std::stoi(port.substr(2)) - 1;
            const auto file = dirs[s] / (k == 0 ? std::string("board.hex") : "board-" + std::to_string(k) + ".hex");
            const auto held = boardSerial(file);
            ASSERT_TRUE(held.has_value()) << file;
            EXPECT_EQ(*held, r["serial"].get<std::uint64_t>()) << file;
            if (!onBoards.insert(*held).second) {
                ++duplicates;
                ADD_FAILURE() << *held << " on two boards";
            }
        }
    }

    // The results: every record once, by station and sequence.
    const auto rows = server.query("SELECT station, record->>'time', record->>'port' FROM pindrel_results");
    EXPECT_EQ(rows.size(), logged);
    std::set<std::string> inLedger;
    for (const std::string& row : rows)
        inLedger.insert(row.substr(row.find('|') + 1));
    for (const auto& [station, keys] : loggedByStation)
        for (const std::string& key : keys)
            EXPECT_TRUE(inLedger.contains(key)) << "station " << station << ": " << key << " not in the ledger";

    std::cout << "[ figures  ] " << scenario.name << ": results " << logged << ", numbers committed "
              << states["committed"] << ", void " << states["void"] << " (" << endedFirst
              << " ended with their station), released " << states["released"] << ", duplicates " << duplicates
              << ", stations waited " << waited << " s in all\n";
}

INSTANTIATE_TEST_SUITE_P(Ledger, LedgerStations,
                         ::testing::Values(Scenario{"AllUp", false, false},
                                           Scenario{"OneKilledAndStartedAgain", true, false},
                                           Scenario{"DatabaseStoppedFor10s", false, true},
                                           Scenario{"KilledAndStopped", true, true}),
                         [](const ::testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });

namespace {

class LedgerSerialKeep : public WithPgServer<> {};

} // namespace

// --serial-keep: a board flashed again keeps the number the ledger committed for it, and the
// ledger commits it once; a board holding a number the ledger never committed gets a new one.
TEST_F(LedgerSerialKeep, ABoardFlashedAgainKeepsItsCommittedNumber)
{
    TempDir dir;
    // Board 1-2 comes holding 5000, which no station ever handed out.
    std::ofstream(dir.file("board-1.hex")) << ":02200000881343\n:00000001FF\n";
    const auto station = [&] {
        const CliRun r = runCli({"--sim-plan", "attach@0:1-1,attach@0.2:1-2", "--sim-memory", "board.hex", "station",
                                 kProgram, "--serial-at", "0x2000", "--serial-start", "1000", "--ledger",
                                 server.connection(), "--serial-keep", "--count", "2", "--log", "log.jsonl"},
                                dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    };
    station();
    EXPECT_EQ(boardSerial(dir.file("board-1.hex")), 1001u) << "5000 was never committed";
    station();
    const auto log = records(dir.file("log.jsonl"));
    ASSERT_EQ(log.size(), 4u);
    std::map<std::string, std::vector<std::pair<std::uint64_t, bool>>> byPort;
    for (const Json& r : log)
        byPort[r["port"].get<std::string>()].emplace_back(r["serial"].get<std::uint64_t>(),
                                                          r.value("serialKept", false));
    using Flashes = std::vector<std::pair<std::uint64_t, bool>>;
    EXPECT_EQ(byPort["1-1"], (Flashes{{1000, false}, {1000, true}}));
    EXPECT_EQ(byPort["1-2"], (Flashes{{1001, false}, {1001, true}}));
    EXPECT_EQ(boardSerial(dir.file("board.hex")), 1000u);
    EXPECT_EQ(boardSerial(dir.file("board-1.hex")), 1001u);
    EXPECT_EQ(server.query("SELECT serial FROM pindrel_numbers WHERE state = 'committed' ORDER BY serial"),
              (std::vector<std::string>{"1000", "1001"}));
    EXPECT_EQ(server.query("SELECT count(*) FROM pindrel_results"), std::vector<std::string>{"4"});
    EXPECT_EQ(server.query("SELECT count(*) FROM pindrel_numbers WHERE serial = 5000"), std::vector<std::string>{"0"});
}

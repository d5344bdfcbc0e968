// pindrel-ledger-bench: boards per hour of three stations that share one PostgreSQL ledger
// against three that each keep their numbers in a file beside their log, the simulated boards
// taking the time real ones take. Prints one "name value" line per figure, as pindrel-bench.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "PgServer.h"
#include "support/TempDir.h"

extern char** environ;

using pindrel::test::PgServer;
using pindrel::test::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStations = 3;
constexpr int kBoards = 8; // each station's
constexpr int kRounds = 3; // of each kind, alternating
// A full flash of the firmware takes about 9.5 s in real time; boards come every quarter of a
// second on ports of their own, so each station flashes all of them at once for about 12 s.
constexpr double kFirstAttach = 0.25;
constexpr double kAttachEvery = 0.25;
constexpr const char* kLedgerBlock = "16";
constexpr const char* kOkResult = "\"result\":\"ok\"";

// Thrown rather than exiting, so that the server is stopped and the folders removed.
[[noreturn]] void fail(const std::string& why)
{
    throw std::runtime_error(why);
}

std::string plan()
{
    std::string text;
    for (int i = 0; i < kBoards; ++i) {
        char item[48];
        std::snprintf(item, sizeof item, "%sattach@%.2f:1-%d", i == 0 ? "" : ",", kFirstAttach + kAttachEvery * i,
                      i + 1);
        text += item;
    }
    return text;
}

// One station in its own folder: its log, its serial state or spool, its boards' memory and
// what it printed.
pid_t startStation(const std::filesystem::path& dir, std::size_t station, const std::string& ledger)
{
    std::vector<std::string> args{PINDREL_CLI_PATH,
                                  "--sim-timing",
                                  "realtime",
                                  "--sim-plan",
                                  plan(),
                                  "--sim-memory",
                                  (dir / "board.hex").string(),
                                  "station",
                                  PINDREL_BENCH_FIRMWARE,
                                  "--serial-at",
                                  "0x2000",
                                  "--count",
                                  std::to_string(kBoards),
                                  "--log",
                                  (dir / "log.jsonl").string()};
    if (ledger.empty()) {
        // Series apart, as stations numbering on their own would be set up.
        args.insert(args.end(), {"--serial-start", std::to_string(1000 + 10000 * station)});
    } else {
        args.insert(args.end(), {"--serial-start", "1000", "--ledger", ledger, "--ledger-block", kLedgerBlock});
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string out = (dir / "out.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        fail(std::string("cannot start ") + argv[0]);
    return pid;
}

int okRecords(const std::filesystem::path& log)
{
    std::ifstream in(log);
    int ok = 0;
    for (std::string line; std::getline(in, line);)
        ok += line.find(kOkResult) != std::string::npos ? 1 : 0;
    return ok;
}

// Boards per hour of three stations started together, from their start to the last one's
// end. Every station must end with 0 and log a passed board for each: a run with failures
// would measure them.
double boardsPerHour(const std::string& ledger)
{
    struct Station {
        std::filesystem::path dir;
        pid_t pid = -1;
        int status = 0;
    };
    TempDir dir;
    std::vector<Station> stations(static_cast<std::size_t>(kStations));
    for (std::size_t s = 0; s < stations.size(); ++s) {
        stations[s].dir = dir.path() / ("station-" + std::to_string(s));
        std::filesystem::create_directory(stations[s].dir);
    }
    const auto start = Clock::now();
    for (std::size_t s = 0; s < stations.size(); ++s)
        stations[s].pid = startStation(stations[s].dir, s, ledger);
    for (Station& station : stations)
        ::waitpid(station.pid, &station.status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    for (const Station& station : stations) {
        const int ok = okRecords(station.dir / "log.jsonl");
        if (!WIFEXITED(station.status) || WEXITSTATUS(station.status) != 0 || ok != kBoards) {
            std::ifstream in(station.dir / "out.txt");
            const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            fail(station.dir.filename().string() + (ledger.empty() ? " (file)" : " (database)") + ": wait status " +
                 std::to_string(station.status) + ", " + std::to_string(ok) + " of " + std::to_string(kBoards) +
                 " boards passed\n" + out);
        }
    }
    return kStations * kBoards / seconds * 3600.0;
}

long count(const PgServer& server, const std::string& sql)
{
    const auto rows = server.query(sql);
    return rows.empty() ? -1 : std::stol(rows.front());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Which runs the median is of, and how far apart they were.
std::string spread(const std::vector<double>& runs)
{
    const auto [low, high] = std::minmax_element(runs.begin(), runs.end());
    char note[128];
    std::snprintf(note, sizeof note, "  (median of %zu runs of %d stations x %d boards; %.0f to %.0f)", runs.size(),
                  kStations, kBoards, *low, *high);
    return note;
}

void print(const char* name, double value, const char* note = "")
{
    std::printf("%s %.3f%s\n", name, value, note);
}

int run()
{
    PgServer server;
    if (server.connection().empty()) {
        // As the ledger's tests skip: the other bench's figures stand without these.
        std::fprintf(stderr, "pindrel-ledger-bench: skipped: %s\n", server.why().c_str());
        return 0;
    }
    const std::string ledger = server.connection();
    const std::string init = std::string(PINDREL_CLI_PATH) + " ledger init '" + ledger + "' >/dev/null";
    if (std::system(init.c_str()) != 0)
        fail("failed: " + init);

    std::vector<double> file;
    std::vector<double> database;
    for (int round = 0; round < kRounds; ++round) {
        file.push_back(boardsPerHour({}));
        const long before = count(server, "SELECT count(*) FROM pindrel_results");
        database.push_back(boardsPerHour(ledger));
        // The database's part done, not only spooled: every result in it, no number still reserved.
        const long results = count(server, "SELECT count(*) FROM pindrel_results") - before;
        const long reserved = count(server, "SELECT count(*) FROM pindrel_numbers WHERE state = 'reserved'");
        if (results != kStations * kBoards || reserved != 0)
            fail("the database holds " + std::to_string(results) + " new results of " +
                 std::to_string(kStations * kBoards) + " and " + std::to_string(reserved) + " numbers reserved");
    }

    print("file_boards_per_hour", median(file), spread(file).c_str());
    print("ledger_boards_per_hour", median(database), spread(database).c_str());
    print("ledger_boards_per_hour_ratio", median(database) / median(file),
          "  (database / file; a cost under 2 % keeps it above 0.980)");
    return 0;
}

} // namespace

int main()
{
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pindrel-ledger-bench: %s\n", e.what());
        return 1;
    }
}

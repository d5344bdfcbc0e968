#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jobs/Ledger.h"

namespace pindrel {
class AppendFile;
}

namespace pindrel::jobs {

// A station's side of a shared ledger. Every step is in the station's spool on the disk before
// it counts: a block of numbers once reserved, a number before its board gets it, a result
// before the ledger hears of it. So the station numbers boards through an outage for as long as
// its block lasts, a crash hands out nothing twice, and what the ledger missed reaches it once
// it can be asked again, from a thread of its own.
class LedgerSerials {
  public:
    // Connects to the ledger; throws LedgerError (Unreachable: tried again later).
    using Connect = std::function<std::unique_ptr<Ledger>()>;

    // One result as the ledger keeps it: its number settled and its record added.
    struct Result {
        std::uint64_t sequence = 0;
        std::optional<std::uint64_t> serial;
        bool passed = false;
        std::string port;
        std::string reason; // why a number is void
        std::string record; // empty: a number settled without a record
    };

    // spool: the station's own file (beside its log, which the station holds locked). Reads
    // what an earlier run left in it. series: the series' settings as text, which the spool
    // keeps. block: how many numbers one reservation asks for. Throws LedgerError (Refused)
    // when the spool cannot be read or written, or holds what another series still owes.
    LedgerSerials(std::string spool, std::string series, Connect connect, std::size_t block);
    ~LedgerSerials();
    LedgerSerials(const LedgerSerials&) = delete;
    LedgerSerials& operator=(const LedgerSerials&) = delete;

    // True when `boards` numbers can be handed out now, reserving a block when the station's
    // are used up; false while the ledger is out of reach and they are. Throws LedgerError
    // (Refused), or the error that stopped the sending.
    bool ready(std::size_t boards);
    // The next number, in the spool as handed out before it returns. Throws LedgerError when
    // there is none (ready said so first).
    std::uint64_t take();
    // A board's result, in the spool before it returns; sent on. serial: the number its board
    // received, if any. Throws LedgerError (Refused) when the spool cannot take it.
    void settle(const std::optional<std::uint64_t>& serial, bool passed, const std::string& port,
                const std::string& reason, const std::string& record);

    // Whether the series has the number committed, as a board holding it keeps it; false too
    // when the ledger cannot be asked now (the board then gets a new number).
    bool committed(std::uint64_t serial);

    // Numbers an earlier run handed out whose results it never settled: it ended first.
    std::vector<std::uint64_t> withoutResult() const;
    // The next number take gives, when one is at hand.
    std::optional<std::uint64_t> next() const;

    // Stops the sending after one last try, and releases the numbers no board received.
    // Whatever the ledger could not take stays in the spool for the next run.
    void finish();

    // What the ledger has not yet taken: results and numbers to release.
    std::size_t unsent() const;
    // How long the station has waited for numbers in all, so far.
    std::chrono::steady_clock::duration waited() const;
    bool waiting() const;

  private:
    void append(const std::string& line);
    void replay();
    void sendLoop();
    void stopSending();
    bool sendPending(std::unique_lock<std::mutex>& lock);
    Ledger* ledger(); // under m_ledgerMutex

    std::string m_path;
    std::string m_series;
    Connect m_connect;
    std::size_t m_block;

    // Asked under m_ledgerMutex only, taken before m_mutex when both are.
    std::mutex m_ledgerMutex;
    std::unique_ptr<Ledger> m_ledger;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false; // the sender ends; under m_mutex, so no wake-up is lost
    std::unique_ptr<AppendFile> m_file;
    std::vector<std::uint64_t> m_unhanded;  // reserved, in the order they go out
    std::set<std::uint64_t> m_handed;       // handed out, result not yet settled
    std::vector<std::uint64_t> m_leftovers; // handed out by an earlier run, never settled
    std::vector<Result> m_unsent;           // settled here, not yet in the ledger
    std::uint64_t m_sequence = 0;           // the last result's
    std::exception_ptr m_sendError;         // a refusal: the sending stopped
    std::optional<std::chrono::steady_clock::time_point> m_waitingSince;
    std::chrono::steady_clock::duration m_waited{};
    std::thread m_sender;
};

// Where a log's spool lives: beside the file its symbolic links lead to.
std::string ledgerSpoolPath(const std::string& log);

} // namespace pindrel::jobs

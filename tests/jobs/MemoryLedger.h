/*
 * Stands in for a ledger server with plain maps under one mutex. Several MemoryLedger objects can
 * share one MemoryBooks, as connections to one server do, and each operation locks the books and
 * then checks that they are reachable. A number starts as reserved and ends as committed, void or
 * released. The books must outlive the ledgers, which hold only a reference.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "jobs/Ledger.h"

namespace pindrel::test {

// A ledger's books in memory, shared by the stations of a test, that can be made out of reach
// as a server that stopped.
struct MemoryBooks {
    std::mutex mutex;
    // Atomic, so a test can switch it without the mutex while another thread is using a ledger.
    std::atomic<bool> reachable{true};
    std::uint64_t next = 1;
    struct Number {
        std::string station;
        std::string state = "reserved";
        std::string port;
        std::string reason;
    };
    std::map<std::uint64_t, Number> numbers;
    std::map<std::pair<std::string, std::uint64_t>, std::string> results; // (station, sequence)
    // Counts repeats too, so it can exceed results.size() when a result is sent again.
    std::size_t resultsAsked = 0;

    // Takes the mutex itself, so calling it with the lock held would deadlock.
    std::size_t count(const std::string& state)
    {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& [serial, number] : numbers)
            n += number.state == state;
        return n;
    }
};

class MemoryLedger : public jobs::Ledger {
  public:
    // Connecting is part of construction: with the books out of reach the constructor throws
    // Unreachable and no object exists.
    MemoryLedger(MemoryBooks& books, std::string station) : m_books(books), m_station(std::move(station))
    {
        std::lock_guard lock(m_books.mutex);
        check();
    }

    std::vector<std::uint64_t> reserve(std::size_t count) override
    {
        std::lock_guard lock(m_books.mutex);
        check();
        std::vector<std::uint64_t> numbers;
        while (numbers.size() < count) {
            numbers.push_back(m_books.next);
            // Creating the entry leaves its state at "reserved". From next = 1, a count of 4 gives
            // 1 to 4 and leaves next at 5.
            m_books.numbers[m_books.next++].station = m_station;
        }
        return numbers;
    }
    void commit(std::uint64_t serial, const std::string& port) override { settle(serial, "committed", port, ""); }
    void voidNumber(std::uint64_t serial, const std::string& reason) override { settle(serial, "void", "", reason); }
    void release(const std::vector<std::uint64_t>& serials) override
    {
        std::lock_guard lock(m_books.mutex);
        check();
        // Unknown numbers and those no longer reserved are passed over, so releasing twice changes
        // nothing.
        for (const std::uint64_t n : serials)
            if (auto it = m_books.numbers.find(n); it != m_books.numbers.end() && it->second.state == "reserved")
                it->second.state = "released";
    }
    bool committed(std::uint64_t serial) override
    {
        std::lock_guard lock(m_books.mutex);
        check();
        const auto it = m_books.numbers.find(serial);
        return it != m_books.numbers.end() && it->second.state == "committed";
    }
    void addResult(std::uint64_t sequence, const std::string& record) override
    {
        std::lock_guard lock(m_books.mutex);
        check();
        ++m_books.resultsAsked;
        // emplace keeps the record already stored under this station and sequence, so a repeat
        // adds nothing.
        m_books.results.emplace(std::pair(m_station, sequence), record);
    }

  private:
    void check() const
    {
        if (!m_books.reachable)
            throw jobs::LedgerError(jobs::LedgerError::Kind::Unreachable, "ledger: cannot connect");
    }
    void settle(std::uint64_t serial, const char* state, const std::string& port, const std::string& reason)
    {
        std::lock_guard lock(m_books.mutex);
        check();
        auto it = m_books.numbers.find(serial);
        if (it == m_books.numbers.end() || it->second.station != m_station)
            throw jobs::LedgerError(jobs::LedgerError::Kind::Refused, "not this station's: " + std::to_string(serial));
        // The first settlement stands. Repeating it with the same state is accepted and keeps the
        // first port and reason; a different state is refused.
        if (it->second.state == "reserved")
            it->second = {m_station, state, port, reason};
        else if (it->second.state != state)
            throw jobs::LedgerError(jobs::LedgerError::Kind::Refused, "settled already: " + std::to_string(serial));
    }

    MemoryBooks& m_books;
    std::string m_station;
};

} // namespace pindrel::test

#pragma once

#include <memory>
#include <string>

#include "jobs/Ledger.h"
#include "jobs/StationReport.h"

struct pg_conn;

namespace pindrel::jobs {

// The ledger in a PostgreSQL database, shared by every station that names it. Its tables
// (pindrel_series, pindrel_numbers, pindrel_results) are made on first use. A series is its
// start, step, format and address: stations given the same ones share its numbers.
class PgLedger : public Ledger {
  public:
    // connection: a libpq connection string or URI. One that holds a password is refused (the
    // password belongs in ~/.pgpass or PGPASSWORD, not in a process list or a shell's history).
    // Throws LedgerError.
    PgLedger(const std::string& connection, const SerialSeries& series, std::string station);
    ~PgLedger() override;

    std::vector<std::uint64_t> reserve(std::size_t count) override;
    void commit(std::uint64_t serial, const std::string& port) override;
    void voidNumber(std::uint64_t serial, const std::string& reason) override;
    void release(const std::vector<std::uint64_t>& serials) override;
    void addResult(std::uint64_t sequence, const std::string& record) override;
    bool committed(std::uint64_t serial) override;

    // Makes the tables where they are missing; nothing else. Throws LedgerError.
    static void init(const std::string& connection);

    // Everything the ledger holds, as one moment saw it, for a report; changes nothing. A
    // password in `connection` is refused as above; a database without the tables is refused
    // too (Refused), as it is no ledger. Throws LedgerError.
    static LedgerContents read(const std::string& connection);

  private:
    class Connection;
    void settle(std::uint64_t serial, const char* state, const std::string& port, const std::string& reason);

    std::unique_ptr<Connection> m_db;
    SerialSeries m_series;
    std::string m_station;
    std::string m_seriesId;
};

} // namespace pindrel::jobs

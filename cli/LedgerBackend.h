#pragma once

#include <string>

#include "jobs/StationReport.h"
#include "jobs/StationRun.h"

namespace pindrel::cli {

// Whether this build can keep a ledger in PostgreSQL (Linux, with libpq).
bool postgresBuiltIn();

// Whether --ledger names a PostgreSQL database (a postgresql:// or postgres:// URI, or
// "keyword=value ..." as libpq takes them) rather than a file: a path with a '/' before its
// first '=' is a file.
bool isPostgresLedger(const std::string& ledger);

// The ledger --ledger names: a PostgreSQL connection string or URI. Throws LedgerError
// (Refused) when this build has no PostgreSQL.
jobs::LedgerConnect ledgerConnect(const std::string& ledger);

// Makes the ledger's tables where they are missing. Throws LedgerError.
void initLedger(const std::string& ledger);

// What the PostgreSQL ledger holds, for a report. Throws LedgerError (Refused) when this build
// has no PostgreSQL.
jobs::LedgerContents readLedger(const std::string& ledger);

} // namespace pindrel::cli

/*
 * Tells a PostgreSQL connection text from a file path and passes ledger calls on to PgLedger.
 * Without PINDREL_WITH_PG the same functions still link, but connecting, initialising and reading
 * each throw a Refused error through noPostgres.
 */
#include "cli/LedgerBackend.h"

#ifdef PINDREL_WITH_PG
#include "jobs/pg/PgLedger.h"
#endif

namespace pindrel::cli {

#ifndef PINDREL_WITH_PG
namespace {

[[noreturn]] void noPostgres(const std::string& argument, const std::string& instead)
{
    throw jobs::LedgerError(jobs::LedgerError::Kind::Refused,
                            argument +
                                ": this build of pindrel has no PostgreSQL ledger (it needs libpq, which the "
                                "Windows build has not); " +
                                instead);
}

[[noreturn]] void noPostgres()
{
    noPostgres("--ledger", "the serial state beside the log numbers this station's boards");
}

} // namespace
#endif

bool isPostgresLedger(const std::string& ledger)
{
    if (ledger.starts_with("postgresql://") || ledger.starts_with("postgres://"))
        return true;
    // An equals sign at the very start has no keyword before it, so "=x" counts as a file.
    const auto equals = ledger.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    for (std::size_t i = 0; i < equals; ++i) {
        const char c = ledger[i];
        // Letters and underscores pass anywhere and digits from the second place on. A space
        // passes when nothing but spaces lies between it and the equals sign: "host =db" is a
        // connection text, "my file=1" is not, because the search from its space stops at the f.
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9') ||
              (c == ' ' && ledger.find_first_not_of(' ', i) == equals)))
            return false;
    }
    return true;
}

bool postgresBuiltIn()
{
#ifdef PINDREL_WITH_PG
    return true;
#else
    return false;
#endif
}

jobs::LedgerConnect ledgerConnect(const std::string& ledger)
{
#ifdef PINDREL_WITH_PG
    // The text is captured by value because the returned callable can outlive the caller's string.
    // The PgLedger is made when the callable runs, so its errors come then and not here.
    return [ledger](const jobs::SerialSeries& series, const std::string& station) -> std::unique_ptr<jobs::Ledger> {
        return std::make_unique<jobs::PgLedger>(ledger, series, station);
    };
#else
    (void)ledger;
    noPostgres();
#endif
}

void initLedger(const std::string& ledger)
{
#ifdef PINDREL_WITH_PG
    jobs::PgLedger::init(ledger);
#else
    (void)ledger;
    noPostgres();
#endif
}

jobs::LedgerContents readLedger(const std::string& ledger)
{
#ifdef PINDREL_WITH_PG
    return jobs::PgLedger::read(ledger);
#else
    (void)ledger;
    noPostgres("LEDGER", "report the stations' logs instead");
#endif
}

} // namespace pindrel::cli

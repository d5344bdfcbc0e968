/*
 * Hands out serial numbers from a PostgreSQL database that several stations share, and keeps there
 * each number's state and each station's results. The constructor makes the tables where needed
 * and finds or adds the series. After that, reserve moves the series on under a row lock, and
 * settle or release takes numbers out of the reserved state. Keys and conditional updates let a
 * settling or a result be sent again without harm. A report's read takes one snapshot of
 * everything. Statements go through Connection, which turns failures into LedgerError.
 */
#include "jobs/pg/PgLedger.h"

#include <libpq-fe.h>

#include <limits>
#include <optional>

#include "protocol/SerialNumber.h"

namespace pindrel::jobs {

namespace {

using Kind = LedgerError::Kind;

// Numbers are numeric(20,0): every 64-bit serial fits, which bigint's sign would not allow.
// One advisory lock serializes the first use, as CREATE ... IF NOT EXISTS races with itself.
constexpr const char* kSchema = R"(
SELECT pg_advisory_xact_lock(7261737);
CREATE TABLE IF NOT EXISTS pindrel_series (
    id serial PRIMARY KEY,
    start numeric(20,0) NOT NULL,
    step numeric(20,0) NOT NULL,
    format text NOT NULL,
    address bigint NOT NULL,
    next numeric(21,0) NOT NULL,
    UNIQUE (start, step, format, address));
CREATE TABLE IF NOT EXISTS pindrel_numbers (
    series integer NOT NULL REFERENCES pindrel_series,
    serial numeric(20,0) NOT NULL,
    station text NOT NULL,
    state text NOT NULL CHECK (state IN ('reserved', 'committed', 'void', 'released')),
    port text,
    reason text,
    changed timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (series, serial));
CREATE TABLE IF NOT EXISTS pindrel_results (
    station text NOT NULL,
    sequence bigint NOT NULL,
    record jsonb NOT NULL,
    added timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (station, sequence));
)";

// Frees a libpq result with its owner, also on a throw. The texts PQgetvalue returns point into
// the result, so they must be copied before it goes.
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// argument: how the user gave the connection string, for the messages.
void refuseAPassword(const std::string& connection, const std::string& argument)
{
    char* error = nullptr;
    // Parsing does not connect, and it understands key=value pairs as well as URIs, so a password
    // is found in either form.
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (options == nullptr) {
        // The parser's message may quote the text, and the text may hold a password.
        PQfreemem(error);
        throw LedgerError(Kind::Refused, argument + ": not a PostgreSQL connection string or URI");
    }
    bool password = false;
    // The list ends with a null keyword, and val is null for an option that has no value. Only a
    // password that is there and not empty refuses the string.
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (std::string(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0')
            password = true;
    // Freed before the throw below, since options is a plain pointer that nothing else would free.
    PQconninfoFree(options);
    if (password)
        throw LedgerError(Kind::Refused, argument + ": the connection string holds a password, which would show in "
                                                    "the process list and the shell's history; put it in ~/.pgpass or "
                                                    "PGPASSWORD");
}

} // namespace

// One connection: every statement either succeeds or throws, Unreachable when the server
// cannot be asked, Refused when it answered with an error.
class PgLedger::Connection {
  public:
    explicit Connection(const std::string& connection, const std::string& argument = "--ledger")
    {
        refuseAPassword(connection, argument);
        // A server behind a network that drops packets would hold a station for minutes: ten
        // seconds unless the connection string says otherwise, as it comes after.
        const char* keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"10", connection.c_str(), nullptr};
        // The 1 lets libpq expand dbname as a whole connection string instead of taking it for a
        // database's name.
        m_conn = PQconnectdbParams(keywords, values, 1);
        if (m_conn == nullptr)
            throw LedgerError(Kind::Unreachable, "ledger: out of memory");
        // Notices ("relation ... already exists, skipping") are no concern of the user's.
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
        if (PQstatus(m_conn) != CONNECTION_OK) {
            // Copied before PQfinish frees the connection and its message. The connection is
            // closed by hand because a constructor that throws does not get its destructor run.
            const std::string why = PQerrorMessage(m_conn);
            PQfinish(m_conn);
            throw LedgerError(Kind::Unreachable, "ledger: cannot connect: " + trimmed(why));
        }
    }
    ~Connection() { PQfinish(m_conn); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Result exec(const char* sql, const std::vector<std::string>& params = {})
    {
        // A connection lost earlier is set up again once before the statement is sent. A statement
        // that fails is not repeated here, as the server may have carried it out: the caller
        // decides. Inside transaction, the failure that loses the connection throws and ends the
        // body, so the new connection comes with a later call.
        if (PQstatus(m_conn) != CONNECTION_OK) {
            PQreset(m_conn);
            if (PQstatus(m_conn) != CONNECTION_OK)
                throw LedgerError(Kind::Unreachable, "ledger: cannot connect: " + trimmed(PQerrorMessage(m_conn)));
        }
        std::vector<const char*> values;
        for (const std::string& p : params)
            values.push_back(p.c_str());
        // PQexec takes several statements in one text, which kSchema needs, while PQexecParams
        // takes just one. The null types leave the server to infer the type of each parameter, and
        // the final 0 asks for results as text.
        Result r(params.empty() ? PQexec(m_conn, sql)
                                : PQexecParams(m_conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                               nullptr, nullptr, 0));
        // No result at all, as when memory runs out, counts as a fatal error; the message then
        // comes from the connection.
        const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return r;
        const std::string why = trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(m_conn));
        // The result's status alone does not tell a refused statement from a lost server, so the
        // connection is asked.
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw LedgerError(Kind::Unreachable, "ledger: the server went away: " + why);
        throw LedgerError(Kind::Refused, "ledger: " + why);
    }

    // body in one transaction; rolled back when it throws.
    template <typename Body> auto transaction(Body body)
    {
        // Outside the try: when BEGIN itself fails there is nothing to roll back.
        exec("BEGIN");
        try {
            // The body must return a value, since result cannot hold void; init and settle return
            // 0 for this.
            auto result = body();
            // A reply lost here throws although the server may have committed; settle is written
            // to accept the same call again after that.
            exec("COMMIT");
            return result;
        } catch (...) {
            // Sent without exec, which could throw and hide the first error. When the connection
            // is gone, the server rolls back by itself.
            if (PQstatus(m_conn) == CONNECTION_OK)
                PQclear(PQexec(m_conn, "ROLLBACK"));
            throw;
        }
    }

  private:
    static std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    PGconn* m_conn = nullptr;
};

PgLedger::PgLedger(const std::string& connection, const SerialSeries& series, std::string station)
    : m_db(std::make_unique<Connection>(connection)), m_series(series), m_station(std::move(station))
{
    // In the order of $1 to $4 in both statements below.
    const std::vector<std::string> key{std::to_string(series.start), std::to_string(series.step), series.format.text(),
                                       std::to_string(series.address)};
    m_seriesId = m_db->transaction([&] {
        // Tables that exist are left as they are. The advisory lock is held to the end of the
        // transaction, so a station starting at the same moment waits here.
        m_db->exec(kSchema);
        // $1 stands twice, as a new series has its start as its next number. On a conflict the row
        // keeps its next, so a further station goes on where the others are.
        m_db->exec("INSERT INTO pindrel_series (start, step, format, address, next) VALUES ($1, $2, $3, $4, $1) "
                   "ON CONFLICT (start, step, format, address) DO NOTHING",
                   key);
        // Asked for separately, as an insert that did nothing returns no id. The id stays text,
        // the form in which later statements send it.
        const Result r = m_db->exec(
            "SELECT id FROM pindrel_series WHERE start = $1 AND step = $2 AND format = $3 AND address = $4", key);
        return std::string(PQgetvalue(r.get(), 0, 0));
    });
}

PgLedger::~PgLedger() = default;

void PgLedger::init(const std::string& connection)
{
    Connection db(connection);
    db.transaction([&] {
        db.exec(kSchema);
        return 0;
    });
}

LedgerContents PgLedger::read(const std::string& connection)
{
    Connection db(connection, "ledger");
    return db.transaction([&] {
        // One snapshot for both tables: a result and its number agree.
        db.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
        // to_regclass gives null for a table it does not find, where selecting from it would fail
        // with the server's own message. This transaction is read-only and cannot make the tables.
        const Result tables = db.exec("SELECT to_regclass('pindrel_series') IS NOT NULL AND "
                                      "to_regclass('pindrel_numbers') IS NOT NULL AND "
                                      "to_regclass('pindrel_results') IS NOT NULL");
        if (std::string(PQgetvalue(tables.get(), 0, 0)) != "t")
            throw LedgerError(Kind::Refused, "ledger: this database has no ledger's tables (a station's --ledger or "
                                             "pindrel-cli ledger init makes them)");
        LedgerContents contents;
        const Result results =
            db.exec("SELECT station, sequence, record::text FROM pindrel_results ORDER BY station, sequence");
        for (int row = 0; row < PQntuples(results.get()); ++row)
            contents.results.push_back({PQgetvalue(results.get(), row, 0),
                                        std::stoull(PQgetvalue(results.get(), row, 1)),
                                        PQgetvalue(results.get(), row, 2)});
        // The order keeps the rows of one series together, which the loop relies on, and puts
        // numbers in ascending order, so each list is sorted as it fills. The inner join leaves
        // out series without numbers.
        const Result numbers = db.exec("SELECT s.id, s.start, s.step, s.format, s.address, n.state, n.serial "
                                       "FROM pindrel_series s JOIN pindrel_numbers n ON n.series = s.id "
                                       "ORDER BY s.start, s.step, s.format, s.address, s.id, n.serial");
        std::string series;
        for (int row = 0; row < PQntuples(numbers.get()); ++row) {
            const auto value = [&](int column) { return std::string(PQgetvalue(numbers.get(), row, column)); };
            // A change of id opens the next series: rows with ids 7, 7 and 9 give two.
            if (contents.series.empty() || value(0) != series) {
                series = value(0);
                LedgerSeries& s = contents.series.emplace_back();
                s.start = std::stoull(value(1));
                s.step = std::stoull(value(2));
                s.format = value(3);
                s.address = std::stoull(value(4));
            }
            LedgerSeries& s = contents.series.back();
            const std::string state = value(5);
            // What is left after the three tests is reserved, as the table's CHECK allows just
            // these four states.
            auto& list = state == "committed"  ? s.committed
                         : state == "void"     ? s.voided
                         : state == "released" ? s.released
                                               : s.reserved;
            list.push_back(std::stoull(value(6)));
        }
        return contents;
    });
}

// With next at 1000, step 2 and count 3 this returns 1000, 1002 and 1004 and leaves next at 1006.
std::vector<std::uint64_t> PgLedger::reserve(std::size_t count)
{
    return m_db->transaction([&] {
        // FOR UPDATE holds the series' row until the transaction ends: another station's reserve
        // waits here and then reads the moved next, so the two cannot get the same number.
        const Result r = m_db->exec("SELECT next FROM pindrel_series WHERE id = $1 FOR UPDATE", {m_seriesId});
        const std::string nextText = PQgetvalue(r.get(), 0, 0);
        std::vector<std::uint64_t> numbers;
        // Past the last 64-bit number the series has none left: its next is 2^64.
        std::optional<std::uint64_t> next;
        // Read as text because 2^64 does not fit the integer. Fewer than 20 digits always fit; at
        // 20 digits, as many as the maximum has, comparing text is comparing numbers.
        if (nextText.size() < 20 || nextText <= std::to_string(std::numeric_limits<std::uint64_t>::max()))
            next = std::stoull(nextText);
        // Stops at count, at the first number the format cannot write, or at the end of the 64-bit
        // range, so fewer than count may come back, or none.
        while (next && numbers.size() < count && encodeSerial(m_series.format, *next)) {
            numbers.push_back(*next);
            // Tested before adding, as the sum would wrap: with step 10 and next 5 below the
            // maximum, the series ends here.
            if (*next > std::numeric_limits<std::uint64_t>::max() - m_series.step)
                next.reset();
            else
                *next += m_series.step;
        }
        if (numbers.empty())
            return numbers;
        // An array literal such as {1000,1002,1004} carries the block as one parameter, which
        // unnest turns into rows.
        std::string list = "{";
        for (const std::uint64_t n : numbers)
            list += (list.size() > 1 ? "," : "") + std::to_string(n);
        list += "}";
        const std::string after = next ? std::to_string(*next) : "18446744073709551616";
        // In one transaction with the insert: if either fails both are undone, so next does not
        // move past numbers that have no row.
        m_db->exec("UPDATE pindrel_series SET next = $2 WHERE id = $1", {m_seriesId, after});
        m_db->exec("INSERT INTO pindrel_numbers (series, serial, station, state) "
                   "SELECT $1, unnest($2::numeric[]), $3, 'reserved'",
                   {m_seriesId, list, m_station});
        return numbers;
    });
}

void PgLedger::settle(std::uint64_t serial, const char* state, const std::string& port, const std::string& reason)
{
    const std::string number = std::to_string(serial);
    m_db->transaction([&] {
        // Changes the number only while this station holds it reserved. RETURNING gives a row for
        // a change, so one row means done; without it the query below finds out why.
        const Result changed =
            m_db->exec("UPDATE pindrel_numbers SET state = $4, port = $5, reason = $6, changed = now() "
                       "WHERE series = $1 AND serial = $2 AND station = $3 AND state = 'reserved' RETURNING 1",
                       {m_seriesId, number, m_station, state, port, reason});
        if (PQntuples(changed.get()) == 1)
            return 0;
        const Result now =
            m_db->exec("SELECT station, state, coalesce(port, ''), coalesce(reason, '') FROM pindrel_numbers "
                       "WHERE series = $1 AND serial = $2",
                       {m_seriesId, number});
        if (PQntuples(now.get()) == 0)
            throw LedgerError(Kind::Refused, "ledger: serial " + number + " was never reserved");
        // Serial 1000 committed twice for port 1-2 is done the second time, but voiding it after
        // that, or committing it for another port, is refused.
        const std::string station = PQgetvalue(now.get(), 0, 0);
        const std::string was = PQgetvalue(now.get(), 0, 1);
        // The same settling again, as after a reply lost on its way back: done already.
        if (station == m_station && was == state && port == PQgetvalue(now.get(), 0, 2) &&
            reason == PQgetvalue(now.get(), 0, 3))
            return 0;
        throw LedgerError(Kind::Refused, "ledger: serial " + number + " is " + was + " by station " + station +
                                             ", not reserved by this one");
    });
}

void PgLedger::commit(std::uint64_t serial, const std::string& port)
{
    settle(serial, "committed", port, "");
}

void PgLedger::voidNumber(std::uint64_t serial, const std::string& reason)
{
    settle(serial, "void", "", reason);
}

void PgLedger::release(const std::vector<std::uint64_t>& serials)
{
    if (serials.empty())
        return;
    std::string list = "{";
    for (const std::uint64_t n : serials)
        list += (list.size() > 1 ? "," : "") + std::to_string(n);
    list += "}";
    // One statement is a transaction of its own, so no BEGIN is needed. Numbers this station does
    // not hold reserved are skipped, where settle would throw, so a repeat changes nothing.
    // Released numbers are not handed out again, as reserve only goes forward from next.
    m_db->exec("UPDATE pindrel_numbers SET state = 'released', changed = now() "
               "WHERE series = $1 AND station = $2 AND state = 'reserved' AND serial = ANY($3::numeric[])",
               {m_seriesId, m_station, list});
}

bool PgLedger::committed(std::uint64_t serial)
{
    // The station is not part of the condition: a number that any station of the series committed
    // counts.
    const Result r =
        m_db->exec("SELECT 1 FROM pindrel_numbers WHERE series = $1 AND serial = $2 AND state = 'committed'",
                   {m_seriesId, std::to_string(serial)});
    return PQntuples(r.get()) == 1;
}

void PgLedger::addResult(std::uint64_t sequence, const std::string& record)
{
    // Sending a result again adds nothing and keeps the first record, so a station must not use a
    // sequence number for two different results. Text that is not JSON fails the cast and is
    // refused by the server.
    m_db->exec("INSERT INTO pindrel_results (station, sequence, record) VALUES ($1, $2, $3::jsonb) "
               "ON CONFLICT (station, sequence) DO NOTHING",
               {m_station, std::to_string(sequence), record});
}

} // namespace pindrel::jobs

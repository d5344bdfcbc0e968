#include "jobs/LedgerSerials.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "jobs/SerialStore.h"
#include "platform/AppendFile.h"
#include "platform/FileReplace.h"
#include "report/Error.h"

namespace pindrel::jobs {

namespace {

using LedgerKind = LedgerError::Kind;
using nlohmann::json;

// Between tries while the ledger is out of reach.
constexpr std::chrono::milliseconds kRetryPause{500};

json resultJson(const LedgerSerials::Result& r)
{
    return json{{"sequence", r.sequence}, {"serial", r.serial ? json(*r.serial) : json(nullptr)},
                {"passed", r.passed},     {"port", r.port},
                {"reason", r.reason},     {"record", r.record}};
}

LedgerSerials::Result resultOf(const json& j)
{
    LedgerSerials::Result r;
    r.sequence = j.at("sequence").get<std::uint64_t>();
    if (!j.at("serial").is_null())
        r.serial = j.at("serial").get<std::uint64_t>();
    r.passed = j.at("passed").get<bool>();
    r.port = j.at("port").get<std::string>();
    r.reason = j.at("reason").get<std::string>();
    r.record = j.at("record").get<std::string>();
    return r;
}

std::string line(const json& j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

} // namespace

std::string ledgerSpoolPath(const std::string& log)
{
    return resolvedLogPath(log) + ".ledger-spool";
}

LedgerSerials::LedgerSerials(std::string spool, std::string series, Connect connect, std::size_t block)
    : m_path(std::move(spool)), m_series(std::move(series)), m_connect(std::move(connect)),
      m_block(std::max<std::size_t>(block, 1))
{
    replay();
    m_sender = std::thread([this] { sendLoop(); });
}

LedgerSerials::~LedgerSerials()
{
    stopSending();
}

void LedgerSerials::stopSending()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_sender.joinable())
        m_sender.join();
}

// What an earlier run left: numbers still at hand, numbers handed out with no result, results
// the ledger has not taken. Rewritten to that alone, so the spool does not grow run by run.
void LedgerSerials::replay()
{
    std::vector<std::uint64_t> reserved;
    std::set<std::uint64_t> gone; // handed out or released
    std::vector<Result> results;
    std::set<std::uint64_t> sent;
    std::string series = m_series;
    {
        std::ifstream in(m_path, std::ios::binary);
        std::string text;
        // A line cut short by a crash was never counted on: what it would have said did not happen.
        while (std::getline(in, text)) {
            if (in.eof())
                break;
            const json j = json::parse(text, nullptr, false);
            if (!j.is_object())
                continue;
            try {
                if (j.contains("block"))
                    for (const json& n : j["block"])
                        reserved.push_back(n.get<std::uint64_t>());
                else if (j.contains("handed")) {
                    m_handed.insert(j["handed"].get<std::uint64_t>());
                    gone.insert(j["handed"].get<std::uint64_t>());
                } else if (j.contains("result")) {
                    results.push_back(resultOf(j["result"]));
                    if (results.back().serial)
                        m_handed.erase(*results.back().serial);
                    m_sequence = std::max(m_sequence, results.back().sequence);
                } else if (j.contains("sent"))
                    sent.insert(j["sent"].get<std::uint64_t>());
                else if (j.contains("released"))
                    for (const json& n : j["released"])
                        gone.insert(n.get<std::uint64_t>());
                else if (j.contains("series")) {
                    series = j["series"].get<std::string>();
                    m_sequence = std::max(m_sequence, j["sequence"].get<std::uint64_t>());
                }
            } catch (const json::exception&) {
                throw LedgerError(LedgerKind::Refused, "the ledger spool " + m_path +
                                                           " holds a line that is not one of its "
                                                           "records: " +
                                                           text + "; it is left as it is");
            }
        }
    }
    for (const std::uint64_t n : reserved)
        if (!gone.contains(n) && std::find(m_unhanded.begin(), m_unhanded.end(), n) == m_unhanded.end())
            m_unhanded.push_back(n);
    for (Result& r : results)
        if (!sent.contains(r.sequence))
            m_unsent.push_back(std::move(r));

    // Numbers of another series must be settled by a run of that series, with its ledger.
    if (series != m_series && (!m_unhanded.empty() || !m_handed.empty() || !m_unsent.empty()))
        throw LedgerError(LedgerKind::Refused,
                          "the ledger spool " + m_path + " holds numbers of the series " + series +
                              " (start/step/format/address) that the ledger has not settled; this run "
                              "asks for " +
                              m_series +
                              ": run once more with that series to settle "
                              "them, or give another --log");
    std::string kept = line(json{{"series", m_series}, {"sequence", m_sequence}});
    if (!m_unhanded.empty())
        kept += line(json{{"block", m_unhanded}});
    for (const std::uint64_t n : m_handed)
        kept += line(json{{"handed", n}});
    for (const Result& r : m_unsent)
        kept += line(json{{"result", resultJson(r)}});
    try {
        replaceFile(m_path, kept);
        m_file = std::make_unique<AppendFile>(m_path);
    } catch (const FileAccessError& e) {
        throw LedgerError(LedgerKind::Refused, std::string("the ledger spool: ") + e.what());
    }
}

void LedgerSerials::append(const std::string& text)
{
    m_file->append(text);
}

Ledger* LedgerSerials::ledger()
{
    if (!m_ledger)
        m_ledger = m_connect();
    return m_ledger.get();
}

bool LedgerSerials::ready(std::size_t boards)
{
    const auto now = std::chrono::steady_clock::now();
    const auto stopWaiting = [&] {
        if (m_waitingSince)
            m_waited += now - *m_waitingSince;
        m_waitingSince.reset();
        return true;
    };
    std::size_t need = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_sendError)
            std::rethrow_exception(m_sendError);
        if (m_unhanded.size() >= boards)
            return stopWaiting();
        need = boards - m_unhanded.size();
    }
    std::lock_guard ledgerLock(m_ledgerMutex);
    try {
        const std::vector<std::uint64_t> numbers = ledger()->reserve(std::max(m_block, need));
        std::lock_guard lock(m_mutex);
        if (!numbers.empty()) {
            // Kept before any of them goes out: a crash leaves them known to this station.
            append(line(json{{"block", numbers}}));
            m_unhanded.insert(m_unhanded.end(), numbers.begin(), numbers.end());
        } else if (m_unhanded.empty()) {
            throw LedgerError(LedgerKind::Refused, "the ledger's series has no number left that its format can hold: "
                                                   "the station takes no more boards");
        }
        if (m_unhanded.size() >= boards)
            return stopWaiting();
        return false; // the boards in flight take the last numbers first
    } catch (const LedgerError& e) {
        if (e.kind() != LedgerKind::Unreachable)
            throw;
        std::lock_guard lock(m_mutex);
        if (!m_waitingSince)
            m_waitingSince = now;
        return false;
    }
}

std::uint64_t LedgerSerials::take()
{
    std::lock_guard lock(m_mutex);
    if (m_unhanded.empty())
        throw LedgerError(LedgerKind::Unreachable, "no serial number at hand: the ledger could not be asked for more");
    const std::uint64_t n = m_unhanded.front();
    // On the disk before the board gets it.
    append(line(json{{"handed", n}}));
    m_unhanded.erase(m_unhanded.begin());
    m_handed.insert(n);
    return n;
}

void LedgerSerials::settle(const std::optional<std::uint64_t>& serial, bool passed, const std::string& port,
                           const std::string& reason, const std::string& record)
{
    {
        std::lock_guard lock(m_mutex);
        Result r{m_sequence + 1, serial, passed, port, reason, record};
        append(line(json{{"result", resultJson(r)}}));
        m_sequence = r.sequence;
        if (serial)
            m_handed.erase(*serial);
        m_unsent.push_back(std::move(r));
    }
    m_wake.notify_all();
}

bool LedgerSerials::committed(std::uint64_t serial)
{
    std::lock_guard ledgerLock(m_ledgerMutex);
    try {
        return ledger()->committed(serial);
    } catch (const LedgerError& e) {
        if (e.kind() != LedgerKind::Unreachable)
            throw;
        return false;
    }
}

std::vector<std::uint64_t> LedgerSerials::withoutResult() const
{
    std::lock_guard lock(m_mutex);
    return {m_handed.begin(), m_handed.end()};
}

std::optional<std::uint64_t> LedgerSerials::next() const
{
    std::lock_guard lock(m_mutex);
    if (m_unhanded.empty())
        return std::nullopt;
    return m_unhanded.front();
}

// Sends the oldest unsent result; false when it could not (the ledger is out of reach, or
// refused it: then the sending stops for good). Called with m_mutex held, which it lets go while
// it asks the ledger.
bool LedgerSerials::sendPending(std::unique_lock<std::mutex>& lock)
{
    const Result r = m_unsent.front();
    lock.unlock();
    std::exception_ptr refusal;
    bool sent = false;
    {
        std::lock_guard ledgerLock(m_ledgerMutex);
        try {
            Ledger& l = *ledger();
            // Each step is done once in the ledger however often it is asked: after a crash
            // between the ledger's answer and the spool's "sent", asking again is safe.
            if (r.serial) {
                if (r.passed)
                    l.commit(*r.serial, r.port);
                else
                    l.voidNumber(*r.serial, r.reason);
            }
            if (!r.record.empty())
                l.addResult(r.sequence, r.record);
            sent = true;
        } catch (const LedgerError& e) {
            if (e.kind() != LedgerKind::Unreachable)
                refusal = std::current_exception();
        }
    }
    lock.lock();
    if (refusal)
        m_sendError = refusal;
    if (!sent)
        return false;
    append(line(json{{"sent", r.sequence}}));
    m_unsent.erase(m_unsent.begin());
    return true;
}

void LedgerSerials::sendLoop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_unsent.empty() || m_sendError) {
            m_wake.wait(lock, [this] { return m_stopping || (!m_unsent.empty() && !m_sendError); });
            continue;
        }
        try {
            if (!sendPending(lock))
                m_wake.wait_for(lock, kRetryPause, [this] { return m_stopping; });
        } catch (...) {
            // The spool refused its "sent": the ledger has the result, and will be told again.
            if (!lock.owns_lock())
                lock.lock();
            m_sendError = std::current_exception();
        }
    }
}

void LedgerSerials::finish()
{
    stopSending();
    std::unique_lock lock(m_mutex);
    try {
        while (!m_unsent.empty() && !m_sendError && sendPending(lock)) {
        }
        if (m_unhanded.empty())
            return;
        const std::vector<std::uint64_t> unused = m_unhanded;
        lock.unlock();
        {
            std::lock_guard ledgerLock(m_ledgerMutex);
            ledger()->release(unused);
        }
        lock.lock();
        append(line(json{{"released", unused}}));
        m_unhanded.clear();
    } catch (const LedgerError&) {
        // Out of reach: the numbers stay this station's, for its next run.
    } catch (const FileAccessError&) {
        // The spool did not take it: the next run sends it again, which the ledger takes once.
    }
}

std::size_t LedgerSerials::unsent() const
{
    std::lock_guard lock(m_mutex);
    return m_unsent.size();
}

std::chrono::steady_clock::duration LedgerSerials::waited() const
{
    std::lock_guard lock(m_mutex);
    auto total = m_waited;
    if (m_waitingSince)
        total += std::chrono::steady_clock::now() - *m_waitingSince;
    return total;
}

bool LedgerSerials::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waitingSince.has_value();
}

} // namespace pindrel::jobs

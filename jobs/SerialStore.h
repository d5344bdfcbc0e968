#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "protocol/SerialNumber.h"

namespace pindrel {
class AppendFile;
class FileLock;
} // namespace pindrel

namespace pindrel::jobs {

// Why the serial state cannot number boards. The text names the state or the setting.
class SerialStateError : public std::runtime_error {
  public:
    enum class Kind {
        // The state file or the log it belongs to cannot be used: another station holds the
        // log, it has several names, the state cannot be read or written or is not a state.
        Unusable,
        // The run's series cannot go on from the state: another step, format or address, a
        // start that is neither the series' own nor past its numbers, or a step that leads to
        // no second number. The state is sound, the settings are not for it.
        Series,
        // The next number does not fit the format.
        Exhausted,
    };
    SerialStateError(Kind kind, const std::string& what) : std::runtime_error(what), m_kind(kind) {}
    Kind kind() const { return m_kind; }

  private:
    Kind m_kind;
};

// The numbers a station hands out, as its command line gives them.
struct SerialSeries {
    std::uint64_t start = 0;
    std::uint64_t step = 1;
    SerialFormat format;
    std::uint32_t address = 0;
};

// Where a log's serial state lives: beside the file the log's symbolic links lead to, so that
// every link to one log finds one state.
std::string serialStatePath(const std::string& log);
// The file a log's symbolic links lead to, as an absolute path: what the files found beside
// a log (its serial state, its ledger spool) and a station's name in a ledger are made from.
std::string resolvedLogPath(const std::string& log);

// Where a file ledger (--ledger FILE) lives: the file its symbolic links lead to.
std::string fileLedgerPath(const std::string& file);

// The station's serial numbers: the series and its next number live in a state file, beside
// the log (LOG.serial-state) or where --ledger names it. The state is only ever appended to,
// each line flushed before a number is handed out, so that a crash may skip a number but never
// hands one out twice; and as it is never replaced, every name of it is one state. The log and
// the state are locked by the files themselves for as long as the store lives.
class SerialStore {
  public:
    // Goes on from the state when it holds the same series, or jumps to a start past its next
    // number. A state of the earlier form (the bare next number, or one whole object) is taken
    // and goes on in the new form. ledger: the state file; empty: the log's. Throws
    // SerialStateError: Unusable when the log has more than one name (hard links, which would
    // each find a state of their own), another station holds the log or the state, or the
    // state cannot be read or is not a state; Series when the series differs from the state's
    // or its step leads to no second number; Exhausted when the next number does not fit the
    // format. A log or a state made only for the lock is removed.
    SerialStore(const std::string& log, const SerialSeries& series, const std::string& ledger = {});
    ~SerialStore();

    // The next number, already stored as used; boards on several threads may ask at once.
    // Throws SerialStateError: Exhausted when it does not fit the format, Unusable when the
    // state file cannot be written.
    std::uint64_t take();

    // The number the first board of a run of this series on this log would get, read without
    // locking or writing anything; nothing when the state cannot be read. The run itself
    // checks the series against the state.
    static std::optional<std::uint64_t> peekNext(const std::string& log, const SerialSeries& series,
                                                 const std::string& ledger = {});

    // The number take gives next; for the start, before any board.
    std::uint64_t next() const;
    const std::string& statePath() const { return m_path; }

  private:
    mutable std::mutex m_mutex;
    std::string m_path;
    SerialSeries m_series;
    std::uint64_t m_next;
    std::unique_ptr<FileLock> m_lock;
    std::unique_ptr<FileLock> m_stateLock;
    std::unique_ptr<AppendFile> m_file;
};

} // namespace pindrel::jobs

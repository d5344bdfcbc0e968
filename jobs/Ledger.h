#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobs/SerialStore.h"

namespace pindrel::jobs {

// Why the ledger did not do what was asked. Unreachable: it could not be asked (no connection,
// the server went away); the same call may succeed later. Refused: it answered no (a number
// that is not this station's to commit, a setting it cannot take); asking again will not help.
class LedgerError : public std::runtime_error {
  public:
    enum class Kind { Unreachable, Refused };
    LedgerError(Kind kind, const std::string& what) : std::runtime_error(what), m_kind(kind) {}
    Kind kind() const { return m_kind; }

  private:
    Kind m_kind;
};

// The books that several stations share: serial numbers handed out in blocks, each number
// ending committed (its board passed) or void (its board failed or left), and every station's
// results. A number is never in two blocks.
class Ledger {
  public:
    virtual ~Ledger() = default;

    // Up to `count` numbers of the series, reserved for this station in one step; fewer (or
    // none) when the series runs out of numbers its format can hold.
    virtual std::vector<std::uint64_t> reserve(std::size_t count) = 0;
    // The number's board passed on `port`. Again for the same number and port: nothing more.
    virtual void commit(std::uint64_t serial, const std::string& port) = 0;
    // The number's board failed or left; `reason` says which. Again: nothing more.
    virtual void voidNumber(std::uint64_t serial, const std::string& reason) = 0;
    // Numbers of this station's blocks that no board received: never handed out again.
    virtual void release(const std::vector<std::uint64_t>& serials) = 0;
    // Whether the series has the number committed, by any station.
    virtual bool committed(std::uint64_t serial) = 0;
    // One result record (a JSON object) by its station's sequence number; a second time with
    // the same number is kept once.
    virtual void addResult(std::uint64_t sequence, const std::string& record) = 0;
};

} // namespace pindrel::jobs

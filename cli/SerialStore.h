#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cli/ExitCode.h"
#include "protocol/SerialNumber.h"

namespace pindrel {
class FileLock;
}

namespace pindrel::cli {

// The numbers ran out: the next one does not fit the format.
class SerialsExhaustedError : public CliError {
  public:
    explicit SerialsExhaustedError(const std::string& what) : CliError(ExitCode::Usage, what) {}
};

// The station's serial numbers: the next one lives in a state file, which is replaced
// atomically and flushed before a number is handed out, so that a crash may skip a number but
// never hands one out twice. The state file is locked for as long as the store lives.
class SerialStore {
  public:
    // Continues from the state file when it holds a higher number than start. Throws
    // HexFileError when the state file cannot be read, is not a number, or another station
    // holds it.
    SerialStore(std::string statePath, std::uint64_t start, std::uint64_t step, SerialFormat format);
    ~SerialStore();

    // The next number, already stored as used; boards on several threads may ask at once. Throws SerialsExhaustedError
    // when it does not fit the format, HexFileError when the state file cannot be written.
    std::uint64_t take();

    // The number take gives next; for the start, before any board.
    std::uint64_t next() const { return m_next; }
    const std::string& statePath() const { return m_path; }

  private:
    std::mutex m_mutex;
    std::string m_path;
    std::uint64_t m_next;
    std::uint64_t m_step;
    SerialFormat m_format;
    std::unique_ptr<FileLock> m_lock;
};

} // namespace pindrel::cli

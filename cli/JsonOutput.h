#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/ExitCode.h"

namespace pindrel::cli {

// Standard output under --json: one object per board and command, each on one line.
class JsonOutput {
  public:
    explicit JsonOutput(std::FILE* out) : m_out(out) {}

    // Thread-safe: parallel boards finish in any order.
    void emit(const nlohmann::json& object);
    // An object already on one line, without its newline.
    void emitText(std::string_view object);
    std::size_t count() const;

  private:
    mutable std::mutex m_mutex;
    std::FILE* m_out;
    std::size_t m_count = 0;
};

// The fields every object has. A run without a board has a null device and identity.
// exitCode is the board's code, or the process's own (130...) when a signal stopped it.
nlohmann::json jsonRecord(std::string_view command, std::optional<std::uint32_t> device,
                          std::optional<std::string> identity, std::string_view result, int exitCode, double seconds);
nlohmann::json jsonRecord(std::string_view command, std::optional<std::uint32_t> device,
                          std::optional<std::string> identity, std::string_view result, ExitCode code, double seconds);

// The one object of a run that ended as a whole rather than board by board: a bad command
// line, a bad FILE, a signal during the wait, an error of the run. No device; "error" carries
// the error line's text. An empty command (a command line that named none) is null.
nlohmann::json jsonRunError(std::string_view command, std::string_view result, std::string_view error, int exitCode,
                            double seconds);

} // namespace pindrel::cli

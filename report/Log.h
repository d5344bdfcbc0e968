#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pindrel {

// The message log: an append-only list of lines. Operations write to it; the window, the
// command-line tool and the tests decide how to show it.
class Log {
  public:
    virtual ~Log() = default;

    // Appends the text unchanged.
    void add(std::string_view line);
    // Errors and warnings carry the "## " prefix.
    void LogError(std::string_view text);
    // Only with VerboseLog on; the window leaves it off, `pindrel-cli --verbose` turns it on.
    void LogVerbose(std::string_view text);

    bool VerboseLog = false;

  protected:
    virtual void appendLine(std::string_view line) = 0;
};

// Keeps every line in memory and passes each new one on to an optional listener.
class LineLog : public Log {
  public:
    using Listener = std::function<void(const std::string&)>;

    LineLog() = default;
    explicit LineLog(Listener listener) : m_listener(std::move(listener)) {}

    std::vector<std::string> lines() const;
    void setListener(Listener listener);

  protected:
    void appendLine(std::string_view line) override;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    Listener m_listener;
};

} // namespace pindrel

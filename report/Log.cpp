/*
 * Passes lines, errors with their prefix, to the virtual appendLine; LineLog stores them under a
 * mutex and then calls its listener.
 */
#include "report/Log.h"

namespace pindrel {

void Log::add(std::string_view line)
{
    appendLine(line);
}

void Log::LogError(std::string_view text)
{
    appendLine("## " + std::string(text));
}

void Log::LogVerbose(std::string_view text)
{
    if (VerboseLog)
        appendLine(text);
}

std::vector<std::string> LineLog::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void LineLog::setListener(Listener listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void LineLog::appendLine(std::string_view line)
{
    Listener listener;
    {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(line);
        // Copied here and called after the lock is released: a listener that calls lines() or
        // add() would otherwise lock the same mutex twice.
        listener = m_listener;
    }
    if (listener)
        listener(std::string(line));
}

} // namespace pindrel

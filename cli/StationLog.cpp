/*
 * Keeps a log of one JSON record per line. Opening it first examines the end of what an earlier
 * run left, then opens the file for appending. The examination yields a complaint about a damaged
 * last line, and whether the next record can start straight away or needs a newline before it.
 */
#include "cli/StationLog.h"

#include <fstream>

#include "platform/AppendFile.h"

namespace pindrel::cli {

namespace {

// Enough to hold a record many times over; a torn line longer than this is reported as such.
constexpr std::streamoff kTailBytes = 64 * 1024;

} // namespace

std::optional<std::string> tornLastLine(const std::string& path, bool* endsWithNewline)
{
    // A missing or empty file counts as ending with a newline, so the first record gets no blank
    // line above it.
    if (endsWithNewline)
        *endsWithNewline = true;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size <= 0)
        return std::nullopt;
    // Only the tail is read: of 100000 bytes, the last 65536, from offset 34464.
    const std::streamoff from = size > kTailBytes ? size - kTailBytes : 0;
    file.seekg(from);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    const bool newline = tail.back() == '\n';
    if (endsWithNewline)
        *endsWithNewline = newline;
    if (!newline)
        return "its last line has no end (the run that wrote it stopped in the middle)";
    tail.pop_back();
    const auto start = tail.rfind('\n');
    // With from at 0 the missing newline just means the file holds a single line.
    if (start == std::string::npos && from > 0)
        return "its last line is longer than any record";
    const std::string last = start == std::string::npos ? tail : tail.substr(start + 1);
    if (!nlohmann::json::accept(last))
        return "its last line is not a JSON record";
    return std::nullopt;
}

StationLog::StationLog(const std::string& path)
{
    m_torn = cli::tornLastLine(path, &m_freshLine);
    m_file = std::make_unique<AppendFile>(path);
}

StationLog::~StationLog() = default;

void StationLog::write(const nlohmann::json& record)
{
    // Closes off a torn line, so that the new record doesn't run into it.
    std::string line = m_freshLine ? "" : "\n";
    line += record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    m_file->append(line);
    m_freshLine = true;
}

} // namespace pindrel::cli

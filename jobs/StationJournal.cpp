/*
 * Appends JSON records to a station's log and, before that, judges the end of the file and whether
 * a path may be written at all. The constructor reads the tail before it opens the file for
 * appending, and what it finds there decides whether the first write begins with a newline.
 * Failures of the append file reach callers as StationLogError.
 */
#include "jobs/StationJournal.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "platform/AppendFile.h"
#include "platform/FileTarget.h"
#include "platform/RegularFile.h"

namespace pindrel::jobs {

namespace {

// Enough to hold a record many times over; a torn line longer than this is reported as such.
constexpr long kTailBytes = 64 * 1024;

} // namespace

std::optional<std::string> tornLastLine(const std::string& path, bool* endsWithNewline)
{
    // Holds for the early returns too: a missing, empty or unreadable file counts as fresh, so
    // write puts no newline first.
    if (endsWithNewline)
        *endsWithNewline = true;
    // Not a stream: one on a FIFO would wait for a writer before the station even starts.
    const OpenedFile opened = openRegularFile(path);
    std::FILE* file = opened.file.get();
    if (!file || std::fseek(file, 0, SEEK_END) != 0)
        return std::nullopt;
    const long size = std::ftell(file);
    if (size <= 0)
        return std::nullopt;
    // A file of 70000 bytes gives from = 4464 and a tail of 65536 bytes.
    const long from = size > kTailBytes ? size - kTailBytes : 0;
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    if (std::fseek(file, from, SEEK_SET) != 0 || std::fread(tail.data(), 1, tail.size(), file) != tail.size())
        return std::nullopt;
    const bool newline = tail.back() == '\n';
    if (endsWithNewline)
        *endsWithNewline = newline;
    if (!newline)
        return "its last line has no end (the run that wrote it stopped in the middle)";
    // With the final newline gone, rfind finds the one before the last line.
    tail.pop_back();
    const auto start = tail.rfind('\n');
    if (start == std::string::npos && from > 0)
        return "its last line is longer than any record";
    const std::string last = start == std::string::npos ? tail : tail.substr(start + 1);
    if (!nlohmann::json::accept(last))
        return "its last line is not a JSON record";
    return std::nullopt;
}

std::string stationFileProblem(const std::string& path, const std::vector<KeptFile>& kept)
{
    const WriteTarget target = checkedWriteTarget(path);
    if (!target.problem.empty())
        return target.problem;
    for (const KeptFile& other : kept)
        if (sameFile(path, other.path))
            return "it is " + other.role + " " + other.path + ", which the station must not write to";
    return {};
}

StationJournal::StationJournal(const std::string& path)
{
    m_torn = jobs::tornLastLine(path, &m_freshLine);
    try {
        m_file = std::make_unique<AppendFile>(path);
    } catch (const FileAccessError& e) {
        throw StationLogError(e.what());
    }
}

StationJournal::~StationJournal() = default;

void StationJournal::write(std::string_view record)
{
    // The newline that ends a torn line goes out in the same append as the record.
    std::string line = m_freshLine ? "" : "\n";
    line += record;
    line += '\n';
    try {
        m_file->append(line);
    } catch (const FileAccessError& e) {
        throw StationLogError(e.what());
    }
    // Not reached when append throws, so after a torn line the next try starts with a newline
    // again.
    m_freshLine = true;
}

} // namespace pindrel::jobs

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/Error.h"

namespace pindrel {
class AppendFile;
}

namespace pindrel::jobs {

// The station's log could not be opened or could not take a record. The text names the file.
class StationLogError : public FileAccessError {
  public:
    using FileAccessError::FileAccessError;
};

// Where the station's records go: one JSON object per line.
class RecordWriter {
  public:
    virtual ~RecordWriter() = default;
    // record: one JSON object on one line, without its newline. Returns once the record is on
    // the disk. Throws a FileAccessError (StationLogError from the journal) naming the file.
    virtual void write(std::string_view record) = 0;
};

// The station's log: JSON Lines, appended and flushed to the disk one record at a time, never
// truncated or rewritten. A last line left torn by a crash stays as it is; the next record
// starts on a line of its own.
class StationJournal : public RecordWriter {
  public:
    // Opens or makes the file. Throws StationLogError naming it.
    explicit StationJournal(const std::string& path);
    ~StationJournal() override;

    // Why the last line of the file as it was at the start is not a whole record (no newline
    // at its end, or not JSON); nothing when it is one or the file was empty.
    const std::optional<std::string>& tornLastLine() const { return m_torn; }

    void write(std::string_view record) override;

  private:
    std::unique_ptr<AppendFile> m_file;
    std::optional<std::string> m_torn;
    bool m_freshLine = true; // the file ends with a newline, or is empty
};

// Why the file's last line is not a whole JSON record; nothing when it is, or the file is
// empty or missing.
std::optional<std::string> tornLastLine(const std::string& path, bool* endsWithNewline = nullptr);

// A file the station reads or keeps, which it must never write to.
struct KeptFile {
    std::string role; // "the firmware file"
    std::string path;
};

// Why the station may not write to path: not a regular file (a FIFO, a device node...) nor
// nothing yet, not writable, or one of the kept files by any name (the same device and
// inode); empty when it may. Checked before any board.
std::string stationFileProblem(const std::string& path, const std::vector<KeptFile>& kept);

} // namespace pindrel::jobs

#include "cli/SerialStore.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/FileLock.h"
#include "platform/FileReplace.h"
#include "platform/RegularFile.h"
#include "report/Error.h"

namespace pindrel::cli {

namespace {

// The state file's number, or nothing when there is no state file yet.
std::optional<std::uint64_t> storedNext(const std::string& path)
{
    OpenedFile opened = openRegularFile(path);
    if (!opened.file) {
        if (opened.missing)
            return std::nullopt;
        throw HexFileError("cannot read the serial state " + path + ": " + opened.reason);
    }
    char text[64] = {};
    const std::size_t size = std::fread(text, 1, sizeof text - 1, opened.file.get());
    std::string_view digits(text, size);
    if (digits.ends_with('\n'))
        digits.remove_suffix(1);
    std::uint64_t next = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), next);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        throw HexFileError("the serial state " + path + " does not hold a number; it is left as it is");
    return next;
}

} // namespace

SerialStore::SerialStore(std::string statePath, std::uint64_t start, std::uint64_t step, SerialFormat format)
    : m_path(std::move(statePath)), m_next(start), m_step(step), m_format(format)
{
    m_lock = FileLock::tryLock(m_path + ".lock");
    if (!m_lock)
        throw HexFileError("the serial state " + m_path + " is in use by another station (" + m_path + ".lock)");
    // Never back to a number that may have been handed out already.
    if (const auto stored = storedNext(m_path); stored && *stored > m_next)
        m_next = *stored;
}

SerialStore::~SerialStore() = default;

std::uint64_t SerialStore::take()
{
    const std::lock_guard lock(m_mutex);
    const std::uint64_t number = m_next;
    // The number after it must be storable too, or a restart could hand this one out again.
    if (!encodeSerial(m_format, number) || number > std::numeric_limits<std::uint64_t>::max() - m_step)
        throw SerialsExhaustedError("serial number " + std::to_string(number) + " does not fit " + m_format.text() +
                                    ": the station takes no more boards");
    const std::uint64_t after = number + m_step;
    // On the disk before the board gets it.
    replaceFile(m_path, std::to_string(after) + "\n");
    m_next = after;
    return number;
}

} // namespace pindrel::cli

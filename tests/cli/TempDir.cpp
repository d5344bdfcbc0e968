/*
 * Makes a uniquely named directory for one object's lifetime and deletes it afterwards.
 */
#include "TempDir.h"

#include <cstdlib>
#include <stdexcept>

namespace pindrel::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pindrel-cli-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code does not throw: an exception leaving a destructor would end
    // the process.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace pindrel::test

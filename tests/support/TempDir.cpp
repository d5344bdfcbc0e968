#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#ifdef _WIN32
#include <process.h>
#endif

namespace pindrel::test {

TempDir::TempDir()
{
#ifdef _WIN32
    // No mkdtemp: a name from the process id and a counter, taken only if it was not there.
    static int counter = 0;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto candidate = base / ("pindrel-cli-" + std::to_string(::_getpid()) + "-" + std::to_string(++counter));
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("no fresh temporary directory");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "pindrel-cli-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
#endif
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace pindrel::test

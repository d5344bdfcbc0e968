#include "PgServer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace pindrel::test {

namespace {

// Debian puts the server's programs beside its major version, off the PATH.
std::string serverBin()
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error))
        if (fs::exists(entry.path() / "bin" / "initdb"))
            return (entry.path() / "bin").string();
    return {};
}

} // namespace

PgServer::PgServer() : m_bin(serverBin())
{
    if (m_bin.empty()) {
        m_why = "no PostgreSQL server installed (Debian: postgresql-15)";
        return;
    }
    if (::geteuid() == 0) {
        std::filesystem::permissions(m_dir.path(), std::filesystem::perms::all);
        m_asUser = "runuser -u nobody -- ";
    }
    const std::string data = m_dir.file("data");
    if (run(m_bin + "/initdb -D '" + data + "' -U pindrel --auth=trust -E UTF8 --no-sync > '" +
            m_dir.file("initdb.log") + "' 2>&1") != 0) {
        m_why = "initdb failed (see " + m_dir.file("initdb.log") + ")";
        return;
    }
    if (!start())
        return;
    m_connection = "host=" + m_dir.path().string() + " port=5432 dbname=postgres user=pindrel";
}

PgServer::~PgServer()
{
    if (!m_connection.empty())
        stop();
}

int PgServer::run(const std::string& command) const
{
    return std::system((m_asUser + "sh -c \"" + command + "\"").c_str());
}

bool PgServer::start()
{
    // No TCP: only the socket in the test's folder, so that parallel tests never meet.
    const std::string options = "-c listen_addresses='' -k '" + m_dir.path().string() + "' -c fsync=off";
    if (run(m_bin + "/pg_ctl -D '" + m_dir.file("data") + "' -l '" + m_dir.file("server.log") + "' -o \\\"" + options +
            "\\\" -w start > /dev/null") != 0) {
        m_why = "the server did not start (see " + m_dir.file("server.log") + ")";
        return false;
    }
    return true;
}

std::vector<std::string> PgServer::query(const std::string& sql) const
{
    std::vector<std::string> rows;
    const std::string command = "psql '" + m_connection + "' -X -q -A -t -F '|' -c \"" + sql + "\"";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr)
        return rows;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, n);
    ::pclose(out);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(text.substr(start, end - start));
    return rows;
}

void PgServer::stop()
{
    run(m_bin + "/pg_ctl -D '" + m_dir.file("data") + "' -m fast -w stop > /dev/null");
}

} // namespace pindrel::test

#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace pindrel::test {

// A PostgreSQL server of the test's own: a fresh cluster in a temporary folder, listening only
// on a Unix socket there, stopped and removed with the object. Run as `nobody` when the test
// runs as root, which the server refuses to be.
class PgServer {
  public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Empty when the server could not be started; why() says why.
    const std::string& connection() const { return m_connection; }
    const std::string& why() const { return m_why; }

    // Stops the server (fast: sessions are ended) and starts it again; for outages.
    void stop();
    bool start();

    // The rows a query gives, each as its columns joined by '|' (psql's unaligned output).
    std::vector<std::string> query(const std::string& sql) const;

  private:
    int run(const std::string& command) const;

    TempDir m_dir;
    std::string m_bin;
    std::string m_asUser; // "runuser -u nobody -- " when root
    std::string m_connection;
    std::string m_why;
};

// A test with a server of its own, skipped with the reason where none could be started.
template <typename Base = ::testing::Test> class WithPgServer : public Base {
  protected:
    void SetUp() override
    {
        if (server.connection().empty())
            GTEST_SKIP() << server.why();
    }
    PgServer server;
};

} // namespace pindrel::test

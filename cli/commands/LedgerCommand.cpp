/*
 * Prepares the tables of a shared ledger from a connection string given on the command line. The
 * work is one call to initLedger; the rest is timing it and reporting success, either as a JSON
 * record or as a plain line, not both.
 */
#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>

#include "cli/CliCommand.h"
#include "cli/CommandLine.h"
#include "cli/JsonOutput.h"
#include "cli/LedgerBackend.h"
#include "cli/Session.h"

namespace pindrel::cli {

namespace {

struct LedgerOptions : CommandOptions {
    std::string action;
    std::string ledger;
};

class LedgerCommand : public CliCommand {
  public:
    std::string_view name() const override { return "ledger"; }
    std::string_view summary() const override
    {
        return "init: make the tables of a ledger that stations share (station --ledger makes them on first use too)";
    }
    std::vector<std::string_view> examples() const override
    {
        return {"ledger init postgresql://pindrel@db.example/line3"};
    }
    bool usesDevice() const override { return false; }

    std::unique_ptr<CommandOptions> addOptions(CLI::App& command, CliOptions&) const override
    {
        auto own = std::make_unique<LedgerOptions>();
        // The parser refuses other actions, which is why run() never looks at the action.
        command.add_option("ACTION", own->action, "init")->required()->check(CLI::IsMember({"init"}));
        command
            .add_option("LEDGER", own->ledger,
                        "a PostgreSQL connection string or URI; the password comes from ~/.pgpass or PGPASSWORD")
            ->required();
        return own;
    }

    ExitCode run(Session& session) const override
    {
        const auto start = std::chrono::steady_clock::now();
        const auto& own = session.options().own<LedgerOptions>();
        // Nothing is caught here, so an exception leaves before success is reported.
        initLedger(own.ledger);
        if (JsonOutput* json = session.json()) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The connection string, which could hold a password, is left out of the record and of
            // the line below.
            json->emit(jsonRecord(name(), std::nullopt, std::nullopt, "OK", ExitCode::Ok, seconds));
            return ExitCode::Ok;
        }
        session.console().printLine("ledger: its tables are there");
        return ExitCode::Ok;
    }
};

} // namespace

const CliCommand& ledgerCommand()
{
    // Built on the first call and kept until the program ends, so the reference stays valid.
    static const LedgerCommand command;
    return command;
}

} // namespace pindrel::cli

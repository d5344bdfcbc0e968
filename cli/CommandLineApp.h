#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommand.h"
#include "cli/CommandLine.h"
#include "cli/GlobalOptions.h"

namespace pindrel::cli {

// The command line as CLI11 sees it, made from the global options and the command list:
// parsing, `--help` and the generated man page and completion all read this one object.
class CommandLineApp {
  public:
    explicit CommandLineApp(CliOptions& options);

    CLI::App& app() { return m_app; }
    // The subcommand of each command, in the list's order.
    CLI::App& commandApp(const CliCommand& command) { return *m_app.get_subcommand(std::string(command.name())); }

    // Parses into the options; throws UsageError, and CLI11's help and version exceptions.
    void parse(int argc, const char* const* argv);

  private:
    void finishOptions();
    // The command the line named so far; empty when none.
    std::string commandName() const;

    CliOptions& m_options;
    CLI::App m_app;
    GlobalOptions m_global;
    // Each command's own options, in the list's order; the named command's move to m_options.
    std::vector<std::unique_ptr<CommandOptions>> m_commandOptions;
};

// The text after the option list of `--help`: exit codes and examples.
std::string helpFooter();

} // namespace pindrel::cli

#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "wire/Targets.h"

namespace pindrel::cli {

struct CliOptions;

// The options that may stand before or after any command: the simulation, the boards, --wait
// and the output. Some are read as text and become the shared options only once the whole
// line, and so the simulated chip and the command, is known.
class GlobalOptions {
  public:
    // Adds them to the tool's app, bound to options.
    void add(CLI::App& app, CliOptions& options);
    // Fills in the shared options the texts give, and --device's one board for a command that
    // takes no ports; throws UsageError naming the command.
    void read(CliOptions& options, const std::string& command) const;
    // What only the whole line tells: a fault that could never happen, --all with a command it
    // does not apply to. Throws UsageError naming the command.
    void check(const CliOptions& options, const std::string& command) const;
    // CLI11 reads "--wait=" as a bare "--wait"; an empty number is no number.
    static void refuseEmptyWait(int argc, const char* const* argv, const std::string& command);

  private:
    void addSimOptions(CLI::App& app, CliOptions& options);
    void checkFaultBoards(const CliOptions& options, const std::string& command) const;

    std::string m_simTarget{kTargets[0].name}; // the simulated chip when --simulate names none
    std::vector<std::string> m_faults;
    std::string m_waitText;
    std::string m_attachAfterText;
    std::string m_planText;
    CLI::Option* m_simulate = nullptr;
    CLI::Option* m_wait = nullptr;
    std::vector<CLI::Option*> m_simOptions;
};

} // namespace pindrel::cli

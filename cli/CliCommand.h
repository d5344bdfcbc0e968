#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ExitCode.h"

namespace CLI {
class App;
}

namespace pindrel::cli {

class Session;
struct CliOptions;

// One command of the tool, all of it in one place: dispatch, `--help`, the man page and the
// shell completion are all made from these objects.
class CliCommand {
  public:
    virtual ~CliCommand() = default;

    virtual std::string_view name() const = 0;
    virtual std::string_view summary() const = 0;
    // Command lines shown under "Examples", without the leading "pindrel-cli ".
    virtual std::vector<std::string_view> examples() const = 0;
    // Whether --all may run it on every attached board.
    virtual bool allApplies() const { return false; }
    // Whether it talks to a device (and so takes --wait and stops cleanly on a signal).
    virtual bool usesDevice() const { return true; }
    // Whether a stop signal lets the work in flight finish (StopMode::Drain): the command then
    // reports the stop itself and its exit code stands.
    virtual bool drainsOnSignal() const { return false; }

    // Its own arguments and options, bound to the run's options.
    virtual void addOptions(CLI::App& command, CliOptions& options) const = 0;
    // Prints through the session's console and returns the exit code; errors it does not
    // handle itself reach the one handler in runCli.
    virtual ExitCode run(Session& session) const = 0;
};

// Every command, in the order help lists them.
std::span<const CliCommand* const> allCommands();

// The arguments and options more than one command shares.
void addFileArgument(CLI::App& command, CliOptions& options, const char* name, const char* help);
void addTargetOption(CLI::App& command, CliOptions& options);

} // namespace pindrel::cli

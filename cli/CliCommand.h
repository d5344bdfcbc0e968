#pragma once

#include <memory>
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

// The options one command alone takes: each command that has some derives its own struct from
// this, in its own file.
struct CommandOptions {
    virtual ~CommandOptions() = default;
};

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
    // Whether --device names the ports it serves, repeatable, instead of one board.
    virtual bool takesPorts() const { return false; }

    // Adds its arguments and options to its subcommand, bound to the line's shared options and
    // to a fresh object of its own ones, which it returns; null when it has none of its own.
    virtual std::unique_ptr<CommandOptions> addOptions(CLI::App& command, CliOptions& options) const = 0;
    // Once the whole line is read and names this command: checks its own options (in
    // options.own()) and takes its part of the shared ones. Throws UsageError.
    virtual void finishOptions(CliOptions& /*options*/) const {}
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

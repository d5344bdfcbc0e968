#include <array>

#include "cli/CliCommand.h"

namespace pindrel::cli {

// Each defined in its own file.
const CliCommand& listCommand();
const CliCommand& detectCommand();
const CliCommand& infoCommand();
const CliCommand& flashCommand();
const CliCommand& verifyCommand();
const CliCommand& readCommand();
const CliCommand& resetCommand();
const CliCommand& stationCommand();
const CliCommand& reportCommand();
const CliCommand& ledgerCommand();

std::span<const CliCommand* const> allCommands()
{
    // A new command is one more file, and its declaration above and its place in help here.
    static const auto commands = std::to_array<const CliCommand*>({
        &listCommand(),
        &detectCommand(),
        &infoCommand(),
        &flashCommand(),
        &verifyCommand(),
        &readCommand(),
        &resetCommand(),
        &stationCommand(),
        &reportCommand(),
        &ledgerCommand(),
    });
    return commands;
}

} // namespace pindrel::cli

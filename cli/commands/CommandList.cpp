#include <array>

#include "cli/CliCommand.h"
#include "cli/commands/Commands.h"

namespace pindrel::cli {

std::span<const CliCommand* const> allCommands()
{
    // A new command is one more file and one more line here.
    static const std::array<const CliCommand*, 7> commands{
        &listCommand(),   &detectCommand(), &infoCommand(),  &flashCommand(),
        &verifyCommand(), &readCommand(),   &resetCommand(),
    };
    return commands;
}

} // namespace pindrel::cli

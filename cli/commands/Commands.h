#pragma once

namespace pindrel::cli {

class CliCommand;

// One object per command, each in its own file; allCommands() lists them.
const CliCommand& listCommand();
const CliCommand& detectCommand();
const CliCommand& infoCommand();
const CliCommand& flashCommand();
const CliCommand& verifyCommand();
const CliCommand& readCommand();
const CliCommand& resetCommand();

} // namespace pindrel::cli

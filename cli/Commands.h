#pragma once

#include "cli/ExitCode.h"

namespace pindrel::cli {

class Session;

// One function per command. Each prints through the session's console and returns the exit
// code; errors they do not handle themselves reach the one handler in runCli.
ExitCode runList(Session& session);
ExitCode runDetect(Session& session);
ExitCode runReset(Session& session);
ExitCode runRead(Session& session);
ExitCode runInfo(Session& session);
ExitCode runFlash(Session& session);
ExitCode runVerify(Session& session);

} // namespace pindrel::cli

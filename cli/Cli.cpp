#include "cli/Cli.h"

#include <exception>
#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "cli/Session.h"

namespace pindrel::cli {

namespace {

ExitCode runCommand(Session& session)
{
    switch (session.options().command) {
    case Command::List:
        return runList(session);
    case Command::Detect:
        return runDetect(session);
    case Command::Info:
        return runInfo(session);
    case Command::Flash:
        return runFlash(session);
    case Command::Verify:
        return runVerify(session);
    case Command::Read:
        return runRead(session);
    case Command::Reset:
        return runReset(session);
    }
    return ExitCode::Usage;
}

// The run's own "## " line (the log's way to flag a problem) and its error line.
int reportInterrupt(Console& console, int signal, ExitCode code)
{
    const std::string name = signalName(signal);
    console.printLine(code == ExitCode::Ok
                          ? "## interrupted by " + name + " after the last exchange; the run had finished"
                          : "## interrupted by " + name +
                                ": stopped after the exchange in flight; the completion mark was not written");
    console.error("interrupted by " + name);
    return 128 + signal;
}

} // namespace

int runCli(int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    ParsedCommandLine parsed;
    try {
        parsed = parseCommandLine(argc, argv);
    } catch (const UsageError& e) {
        Console(out, err, false).error(e.what());
        return static_cast<int>(ExitCode::Usage);
    }
    if (parsed.earlyExitText) {
        std::fputs(parsed.earlyExitText->c_str(), out);
        return static_cast<int>(ExitCode::Ok);
    }

    const CliOptions& options = parsed.options;
    Console console(out, err, !options.quiet && isTerminal(err), terminalWidth(err));
    Session session(options, console);
    // `info` touches no device; everything else stops cleanly on the first signal.
    std::optional<InterruptHandlers> handlers;
    if (options.command != Command::Info)
        handlers.emplace();
    ExitCode code = ExitCode::Ok;
    try {
        code = runCommand(session);
    } catch (const std::exception& e) {
        console.error(e.what());
        code = exitCodeFor(e);
    }
    const int signal = interruptSignal();
    int interrupted = 0;
    if (handlers && signal != 0)
        interrupted = reportInterrupt(console, signal, code);
    // The simulated memory is kept whatever happened to the run, as a real board keeps it.
    try {
        session.finish();
    } catch (const std::exception& e) {
        console.error(e.what());
        code = worse(code, exitCodeFor(e));
    }
    return interrupted != 0 ? interrupted : static_cast<int>(code);
}

} // namespace pindrel::cli

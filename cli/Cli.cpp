#include "cli/Cli.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cli/CliCommand.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "platform/Terminal.h"

namespace pindrel::cli {

namespace {

// The run's own "## " line (the log's way to flag a problem) and its error line.
int reportInterrupt(Console& console, int signal, ExitCode code)
{
    const std::string name = signalName(signal);
    console.printLine(code == ExitCode::Ok
                          ? "## interrupted by " + name + " after the last exchange; the run had finished"
                          : "## interrupted by " + name +
                                ": stopped after the exchange in flight; the completion mark was not written");
    console.error("interrupted by " + name);
    return exitCodeForSignal(signal);
}

// An error that ended the whole run rather than one board's part: its own --json object.
void reportError(Session& session, const std::string& text, ExitCode code, double seconds)
{
    const std::string_view command = session.options().command->name();
    // After a signal the error is the stop itself; the run's end says so once.
    const int signal = interruptSignal();
    if (signal == 0)
        session.console().error(text);
    if (JsonOutput* json = session.json())
        json->emit(signal != 0
                       ? jsonRunError(command, "interrupted", "interrupted by " + std::string(signalName(signal)),
                                      exitCodeForSignal(signal), seconds)
                       : jsonRunError(command, code == ExitCode::Usage ? "usage error" : "error", text,
                                      static_cast<int>(code), seconds));
}

// --json on a command line that did not parse: its usage error still gives the one object.
bool asksForJson(int argc, const char* const* argv)
{
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
        if (std::string_view(argv[i]) == "--json")
            return true;
    return false;
}

} // namespace

int runCli(int argc, const char* const* argv, std::FILE* out, std::FILE* err)
{
    // Before anything else: a stop signal during the parse is a stop, not the default action's
    // sudden end.
    std::optional<InterruptHandlers> handlers(std::in_place);
    // A command that touches no device is left to the default signal handling; one that came
    // before ends it with the code the default action would have given.
    const auto releaseHandlers = [&handlers]() -> std::optional<int> {
        handlers.reset();
        if (const int signal = interruptSignal(); signal != 0)
            return exitCodeForSignal(signal);
        return std::nullopt;
    };
    ParsedCommandLine parsed;
    try {
        parsed = parseCommandLine(argc, argv);
    } catch (const UsageError& e) {
        if (const auto code = releaseHandlers())
            return *code;
        Console(out, err, false).error(e.what());
        if (asksForJson(argc, argv))
            JsonOutput(out).emit(
                jsonRunError(e.command(), "usage error", e.what(), static_cast<int>(ExitCode::Usage), 0));
        return static_cast<int>(ExitCode::Usage);
    }
    if (parsed.earlyExitText || !parsed.options.command->usesDevice()) {
        if (const auto code = releaseHandlers())
            return *code;
    }
    if (parsed.earlyExitText) {
        // --json keeps its promise here too: standard output carries only JSON.
        if (asksForJson(argc, argv))
            JsonOutput(out).emit({{std::string(parsed.earlyExitKey), parsed.earlyExitValue}});
        else
            std::fputs(parsed.earlyExitText->c_str(), out);
        return static_cast<int>(ExitCode::Ok);
    }

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const CliOptions& options = parsed.options;
    const bool drains = options.command->drainsOnSignal();
    if (handlers)
        handlers->setMode(drains ? StopMode::Drain : StopMode::AtOnce);
    // With --json standard output carries only the objects; the log moves to standard error.
    JsonOutput json(out);
    std::FILE* const logStream = options.json ? err : out;
    Console console(logStream, err, !options.quiet && isTerminal(err), terminalWidth(err),
                    isTerminal(logStream) ? terminalRows(logStream) : 0);
    Session session(options, console, options.json ? &json : nullptr);
    ExitCode code = ExitCode::Ok;
    try {
        code = options.command->run(session);
    } catch (const std::exception& e) {
        code = exitCodeFor(std::current_exception());
        reportError(session, e.what(), code, elapsed());
    }
    const int signal = interruptSignal();
    int interrupted = 0;
    if (handlers && signal != 0 && !drains)
        interrupted = reportInterrupt(console, signal, code);
    // The simulated memory is kept whatever happened to the run, as a real board keeps it.
    try {
        session.finish();
    } catch (const std::exception& e) {
        const ExitCode saveCode = exitCodeFor(std::current_exception());
        reportError(session, e.what(), saveCode, elapsed());
        code = worse(code, saveCode);
    }
    return interrupted != 0 ? interrupted : static_cast<int>(code);
}

} // namespace pindrel::cli

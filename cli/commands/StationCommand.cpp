/*
 * Runs an unattended station that flashes boards as they are plugged in, with a log and, if asked,
 * serial numbers from a state file or a shared database. addOptions() binds the command line to
 * StationOptions and states which options need each other; finishOptions() checks what can be told
 * only after parsing and fills in the ports. run() loads and checks the firmware file, turns the
 * options into a StationRequest, and hands a StationRun the screen, the JSON writer and the
 * questions about signals. stationEnd() then sums up how the station ended and picks the exit
 * code.
 */
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "cli/CliCommand.h"
#include "cli/CommandLine.h"
#include "cli/FirmwareRun.h"
#include "cli/Interrupt.h"
#include "cli/JsonOutput.h"
#include "cli/LedgerBackend.h"
#include "cli/Session.h"
#include "cli/StationLine.h"
#include "cli/StationScreen.h"
#include "device/sim/SimMemory.h"
#include "device/sim/SimPlan.h"
#include "jobs/LedgerSerials.h"
#include "jobs/RecordGate.h"
#include "jobs/StationRun.h"
#include "protocol/Station.h"

namespace pindrel::cli {

namespace {

// The values as parsed. They reach the station through stationRequest(), which passes the serial
// and ledger settings on only where they apply.
struct StationOptions : CommandOptions {
    bool fast = false; // rewrite only the blocks that differ
    std::string log = "pindrel-station.jsonl";
    std::optional<std::size_t> count;    // stop after this many results
    std::optional<std::string> serialAt; // as given: decimal or 0x...
    // Present whenever serialAt is, since the two options need each other; stationRequest() relies
    // on that.
    std::optional<std::uint64_t> serialStart;
    std::uint64_t serialStep = 1;
    std::string serialFormat = "u16le";
    std::vector<std::string> ports; // --device: only these ports; empty: every port
    // Either a path or a PostgreSQL connection string; isPostgresLedger() decides which, at each
    // place that uses it.
    std::optional<std::string> ledger;
    std::size_t ledgerBlock = 16;
    // Tells a 16 typed by the user from the default 16, which the value alone cannot.
    // finishOptions() needs the difference to refuse the option with a file ledger.
    bool ledgerBlockGiven = false;
    bool serialKeep = false;
};

// An empty reason accepts the text; any other becomes the parser's error message. The text itself
// is left as typed and converted later, in stationRequest().
CLI::Validator addressValidator()
{
    return CLI::Validator([](std::string& text) { return jobs::addressReason(text); }, "ADDR");
}

// Whole decimal digits, as every number of the command line but an address. Written back
// without leading zeros, which the parser behind would take for octal.
CLI::Validator decimalValidator(std::uint64_t min)
{
    return CLI::Validator(
        [min](std::string& text) -> std::string {
            const auto value = jobs::wholeNumberOf(text, min);
            if (!value)
                return jobs::wholeNumberReason(text, min);
            // The validator may change the text it is given, and the parser goes on with the
            // changed one: "0016" becomes "16".
            text = std::to_string(*value);
            return {};
        },
        "N");
}

const CLI::Validator& serialFormatValidator()
{
    static const CLI::Validator validator([](std::string& text) { return jobs::serialFormatReason(text); }, "FORMAT");
    return validator;
}

using jobs::KeptFile;

// The files besides the firmware file that the station keeps, which its log and serial state
// must not be.
std::vector<KeptFile> keptFiles(const CliOptions& options)
{
    // Stays empty without simulated memory files. Otherwise there is one entry per simulated
    // device, indexed from 0.
    std::vector<KeptFile> kept;
    if (!options.simMemory.empty()) {
        // A plan, if there is one, decides how many devices there are; the plain device count
        // applies only without it.
        const std::size_t devices =
            options.simPlan.empty() ? options.simDevices : static_cast<std::size_t>(simPlanPorts(options.simPlan));
        for (std::size_t i = 0; i < devices; ++i)
            kept.push_back({"the --sim-memory file", simMemoryPath(options.simMemory, i)});
    }
    return kept;
}

} // namespace

// Translates the parsed options into the request that StationRun takes. finishOptions() must have
// run before, as it fills in the ports and refuses the combinations that are not passed on here.
// Without --serial-at the serial fields keep the defaults of StationRequest.
jobs::StationRequest stationRequest(const CliOptions& options)
{
    const auto& s = options.own<StationOptions>();
    jobs::StationRequest request;
    request.target = options.targetChip;
    request.fast = s.fast;
    request.log = s.log;
    request.count = s.count;
    request.ports = s.ports;
    if (s.serialAt) {
        request.serialAt = jobs::addressOf(*s.serialAt);
        // The address is kept as typed beside its number, so that it can be shown in the user's
        // own notation, decimal or hex.
        request.serialAtText = *s.serialAt;
        // The dereference is sound because --serial-at cannot be given without --serial-start.
        request.serialStart = *s.serialStart;
        request.serialStep = s.serialStep;
        request.serialFormat = parseSerialFormat(s.serialFormat);
    }
    // Block size and keep flag go along only with a database. With a file ledger, finishOptions()
    // has already refused them, so leaving them out here drops nothing the user asked for.
    if (s.ledger && isPostgresLedger(*s.ledger)) {
        request.ledger = ledgerConnect(*s.ledger);
        request.ledgerBlock = s.ledgerBlock;
        request.serialKeep = s.serialKeep;
    } else if (s.ledger) {
        request.serialLedger = *s.ledger;
    }
    request.kept = keptFiles(options);
    return request;
}

namespace {

// Builds the line that heads the screen, with the optional parts only when they are set. One port
// gives ", port 1-1", two give ", ports 1-1, 1-2".
std::string stationHeading(const CliOptions& options, std::optional<std::uint64_t> nextSerial)
{
    const auto& s = options.own<StationOptions>();
    std::string heading =
        "station: " + options.file + " (" + options.target + ", " + (s.fast ? "fast" : "full") + "), log " + s.log;
    if (!s.ports.empty()) {
        heading += ", port" + std::string(s.ports.size() == 1 ? " " : "s ");
        for (std::size_t i = 0; i < s.ports.size(); ++i)
            heading += (i == 0 ? "" : ", ") + s.ports[i];
    }
    if (s.ledger)
        heading += ", ledger " + *s.ledger;
    if (nextSerial)
        heading += ", next serial " + std::to_string(*nextSerial);
    return heading;
}

// The records as --json shows them.
class JsonRecords : public jobs::RecordWriter {
  public:
    explicit JsonRecords(JsonOutput& out) : m_out(out) {}
    void write(std::string_view record) override { m_out.emitText(record); }

  private:
    // Held by reference, so the session's JSON output must outlive this writer.
    JsonOutput& m_out;
};

class StationCommand : public CliCommand {
  public:
    std::string_view name() const override { return "station"; }
    std::string_view summary() const override
    {
        return "flash every bootloader board as it is plugged in, once, in parallel, with a log";
    }
    std::vector<std::string_view> examples() const override
    {
        return {"station blink.hex --log line3.jsonl",
                "station blink.hex --serial-at 0x7FF0 --serial-start 1000 --serial-format ascii:8",
                "--sim-plan attach@0.5:1-1,attach@0.6:1-2,detach@3:1-1,attach@4:1-1 station blink.hex --count 3"};
    }
    bool drainsOnSignal() const override { return true; }
    bool takesPorts() const override { return true; }

    std::unique_ptr<CommandOptions> addOptions(CLI::App& command, CliOptions& options) const override
    {
        // The options below, and the callback of --ledger-block, keep references into this object.
        // It lives on the heap, so they stay valid when the pointer is returned, as long as the
        // caller keeps the object through parsing.
        auto own = std::make_unique<StationOptions>();
        StationOptions& s = *own;
        addFileArgument(command, options, "FILE", "Intel HEX file");
        addTargetOption(command, options);
        command.add_flag("--fast", s.fast, "read first and rewrite only the blocks that differ");
        command
            .add_option("--log", s.log, "append one JSON line per board to this file (default pindrel-station.jsonl)")
            ->option_text("FILE");
        command.add_option("--count", s.count, "stop after N board results")
            ->check(decimalValidator(1))
            ->option_text("N");
        auto* at = command
                       .add_option("--serial-at", s.serialAt,
                                   "patch a serial number into each board's program at ADDR (decimal or 0x...; "
                                   "the file's cells there must be blank)")
                       ->check(addressValidator())
                       ->option_text("ADDR");
        auto* start = command
                          .add_option("--serial-start", s.serialStart,
                                      "the first serial number; a state file beside the log keeps the next one")
                          ->check(decimalValidator(0))
                          ->option_text("N");
        auto* step = command.add_option("--serial-step", s.serialStep, "add K for each board (default 1)")
                         ->check(decimalValidator(1))
                         ->option_text("K");
        auto* format = command
                           .add_option("--serial-format", s.serialFormat,
                                       "how the number is written: u16le, u32le or ascii:WIDTH (decimal digits, "
                                       "zero-padded; default u16le)")
                           ->check(serialFormatValidator())
                           ->option_text("u16le|u32le|ascii:WIDTH");
        auto* ledger = command
                           .add_option("--ledger", s.ledger,
                                       "where the series goes on: a state FILE (default LOG.serial-state), or a "
                                       "PostgreSQL database shared with other stations, which keeps their results "
                                       "too (a connection string or URI; the password from ~/.pgpass or "
                                       "PGPASSWORD, never here)")
                           ->option_text("FILE|LEDGER");
        // The each() callback runs for a value from the command line and not for the default,
        // which is what makes ledgerBlockGiven mean "typed".
        auto* block = command
                          .add_option("--ledger-block", s.ledgerBlock,
                                      "numbers a station reserves in the database at a time, which last it through "
                                      "an outage (default 16)")
                          ->check(decimalValidator(1))
                          ->each([&s](const std::string&) { s.ledgerBlockGiven = true; })
                          ->option_text("N");
        auto* keep = command.add_flag("--serial-keep", s.serialKeep,
                                      "a board that holds a number the --ledger database has committed keeps it "
                                      "(read before anything is erased); any other gets a new one");
        // The needs form a chain, set once all the options exist. --serial-keep and --ledger-block
        // ask for --ledger, --ledger for --serial-at, and --serial-at and --serial-start for each
        // other. So --serial-keep alone is refused until a ledger, an address and a first number
        // are given too.
        keep->needs(ledger);
        ledger->needs(at);
        block->needs(ledger);
        at->needs(start);
        start->needs(at);
        step->needs(at);
        format->needs(at);
        return own;
    }

    void finishOptions(CliOptions& options) const override
    {
        // A station's boards come and go, and their indexes and addresses with them; a port stays.
        for (const std::string& d : options.devices)
            if (d.find('-') == std::string::npos)
                throw UsageError("--device " + d +
                                     ": the station takes ports (BUS-PORT.PORT, as `list` shows them), not an index "
                                     "or BUS:ADDRESS, which change as boards come and go",
                                 std::string(name()));
        // Copied only after the loop has found a dash in each entry. From here on the station
        // reads ports and not the general device list; an empty list means every port.
        options.own<StationOptions>().ports = options.devices;
        const auto& s = options.own<StationOptions>();
        // An empty value still counts as given, so it is refused before the checks below sort it
        // into file or database.
        if (s.ledger && s.ledger->empty())
            throw UsageError("--ledger: no file or database named", std::string(name()));
        // This and the next check depend on what the ledger's text says, which the needs() rules
        // of the parser cannot express.
        if (s.ledger && !isPostgresLedger(*s.ledger) && s.serialKeep)
            throw UsageError("--serial-keep: only with a PostgreSQL --ledger, which knows the numbers committed",
                             std::string(name()));
        if (s.ledger && !isPostgresLedger(*s.ledger) && s.ledgerBlockGiven)
            throw UsageError("--ledger-block: only with a PostgreSQL --ledger; a file ledger reserves no numbers",
                             std::string(name()));
    }

    ExitCode run(Session& session) const override
    {
        const CliOptions& options = session.options();
        const auto& s = options.own<StationOptions>();
        Console& console = session.console();
        const auto begin = std::chrono::steady_clock::now();
        // Refers to begin in this frame. Handing it to stationEnd() is fine, because that call
        // returns before run() does.
        const auto seconds = [&begin] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        };

        FileLoad load(session);
        // A file that cannot be loaded ends the command here, before the log, the ledger or a
        // board is involved.
        if (const auto problem = load.load(false))
            return reportFileError(session, "the file could not be loaded", *problem, seconds());
        // A reference into load, which must therefore stay alive until the station has ended. The
        // image is there, as the failed load has returned above.
        const TPIC& image = *load.image;
        // Checks the file against the target chip once for the whole station, so an image that
        // does not fit is refused now and not at each board.
        if (const std::string refusal = Station::refusal(image, *options.targetChip); !refusal.empty()) {
            console.error(refusal);
            return reportFileError(session, "the file does not fit", refusal, seconds());
        }

        // Every setting and file written checked before any board, and the serial state settled.
        jobs::StationRun run(image, options.file, load.loader.HexFileName, stationRequest(options));
        if (const auto& torn = run.tornLastLine())
            console.error(s.log + ": " + *torn + "; it is left as it is, and new records start on a line of their own");

        // Quiet wins over everything else. Drawing in place needs a terminal and no JSON output; a
        // redirected output or --json gets plain lines.
        const StationScreen::Mode mode = options.quiet                                ? StationScreen::Mode::Quiet
                                         : console.outIsTerminal() && !session.json() ? StationScreen::Mode::InPlace
                                                                                      : StationScreen::Mode::Lines;
        // The next serial can be asked for here because the constructor of run has already settled
        // the serial state.
        StationScreen screen(console, mode, stationHeading(options, run.nextSerial()));
        // Once here rather than in every board's log, in flash's words; "## " lines as -q keeps them.
        for (const std::string& line : Station::unwritten(image)) {
            // In quiet mode these lines go straight to the console, past the screen, so that they
            // still appear.
            if (mode == StationScreen::Mode::Quiet)
                console.printLine(line);
            else
                screen.note(line);
        }
        // Filled only with JSON output; otherwise the run gets a null pointer. It is declared
        // outside the call so that the writer lives as long as the run uses it.
        std::optional<JsonRecords> shown;
        if (session.json())
            shown.emplace(*session.json());
        // Does not return until the station has ended. The first callback turns a board's outcome
        // into an exit code, with the signal as it stands at that moment. The other two are the
        // two stages of stopping: a signal lets the boards in flight finish, while the cancel flag
        // stops them after their current exchange.
        const jobs::StationRunEnd end = run.run(
            session.usb(), screen, shown ? &*shown : nullptr, recordGate(),
            [](StationOutcome outcome) { return stationExitCode(outcome, exitCodeForSignal(interruptSignal())); },
            [] { return interruptSignal() != 0; }, [] { return cancelFlag().load(); });
        return stationEnd(session, end, screen, seconds);
    }

  private:
    // The code of the station's worst board or of the error that ended it.
    ExitCode stationEnd(Session& session, const jobs::StationRunEnd& end, StationScreen& screen,
                        const std::function<double()>& seconds) const
    {
        int code = 0;
        std::optional<std::string> error;
        // An error does not return at once: the notes on signal and ledger below still follow, and
        // the code joins the comparison at the end.
        if (end.error) {
            code = static_cast<int>(exitCodeFor(end.error));
            error = jobs::errorText(end.error);
            screen.note("stopped: " + *error);
            session.console().error(*error);
        }
        // The cancel flag is read only to choose the wording; whether the station was stopped at
        // all is told by the signal.
        if (const int signal = interruptSignal(); signal != 0)
            screen.note("## stopped by " + std::string(signalName(signal)) +
                        (cancelFlag().load() ? ": the boards in flight were stopped after their exchange in flight"
                                             : ": the boards in flight finished"));
        // Silent if the station never waited and has nothing unsent. A wait of 12.34 s is shown as
        // 12.3 s. Unsent results alone also bring the line, then with a wait of 0.0 s.
        if (end.ledgerWaitedSeconds > 0 || end.ledgerUnsent > 0) {
            char waited[32];
            std::snprintf(waited, sizeof waited, "%.1f", end.ledgerWaitedSeconds);
            std::string text = "ledger: waited " + std::string(waited) + " s in all for serial numbers";
            if (end.ledgerUnsent > 0)
                text += "; " + std::to_string(end.ledgerUnsent) + " results not in it yet, kept for the next run in " +
                        jobs::ledgerSpoolPath(session.options().own<StationOptions>().log);
            screen.note(text);
        }
        // A station that ends without a single result still shows its counts this way, instead of
        // closing without a word about them.
        if (screen.mode() == StationScreen::Mode::Lines && end.passed + end.failed == 0)
            screen.note(screen.countsLine());
        // The higher code wins, whichever side it comes from: with no error the code is 0 and the
        // worst board decides, and an error raises the result only if its code is higher.
        const int worst = std::max(code, end.worstCode);
        // The error that ended the station gets its object after the boards' records, with the
        // process's own code, as a run's error does in the other commands.
        if (JsonOutput* json = session.json(); json && error)
            json->emit(jsonRunError(name(), "error", *error, worst, seconds()));
        return static_cast<ExitCode>(worst);
    }
};

} // namespace

const CliCommand& stationCommand()
{
    static const StationCommand command;
    return command;
}

} // namespace pindrel::cli

#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include <array>
#include <map>
#include <memory>
#include <string_view>

#include "cli/SimFaultText.h"

namespace pindrel::cli {

namespace {

constexpr std::string_view kFooter = R"(Exit codes:
  0  success
  1  the compare found differences ("Flash-Error")
  2  usage error
  3  no device, or no bootloader answered
  4  the HEX file could not be read, parsed or written
  5  a USB transfer failed, the device was lost, or access was denied

Examples:
  pindrel-cli list
  pindrel-cli detect
  pindrel-cli info blink.hex
  pindrel-cli flash blink.hex --target 2455
  pindrel-cli flash blink.hex --fast
  pindrel-cli verify blink.hex
  pindrel-cli read backup.hex
  pindrel-cli reset
  pindrel-cli --all flash blink.hex
  pindrel-cli --simulate --sim-memory board.hex flash blink.hex)";

// The window's two target items, by the number users know them by.
constexpr std::array<std::string_view, 2> kTargets{"2550", "2455"};

int targetIndexOf(const std::string& target)
{
    return target == kTargets[1] ? 1 : 0;
}

const CLI::Validator& simFaultValidator()
{
    static const CLI::Validator validator(
        [](std::string& text) -> std::string {
            try {
                parseSimFault(text);
                return {};
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
        },
        "FAULT");
    return validator;
}

// An index from `list`, BUS:ADDRESS, or the board's port path BUS-PORT[.PORT...] as `list` shows it.
const CLI::Validator& deviceValidator()
{
    static const CLI::Validator validator(
        [](std::string& text) -> std::string {
            const auto digits = [](std::string_view s) {
                return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
            };
            const auto ports = [&digits](std::string_view s) {
                for (std::size_t dot = s.find('.'); dot != std::string_view::npos; dot = s.find('.')) {
                    if (!digits(s.substr(0, dot)))
                        return false;
                    s.remove_prefix(dot + 1);
                }
                return digits(s);
            };
            const std::string_view view(text);
            const auto colon = view.find(':');
            const auto dash = view.find('-');
            bool ok = digits(view);
            if (colon != std::string_view::npos)
                ok = digits(view.substr(0, colon)) && digits(view.substr(colon + 1));
            else if (dash != std::string_view::npos)
                ok = digits(view.substr(0, dash)) && ports(view.substr(dash + 1));
            return ok ? std::string() : "'" + text + "' is neither an index, BUS:ADDRESS nor BUS-PORT";
        },
        "SEL");
    return validator;
}

// Help without CLI11's notation for flag defaults ("--simulate{2550}") and exclusions: the
// option texts say the same in words.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_option_name(const CLI::Option* option, bool positional) const override
    {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        for (auto open = name.find('{'); open != std::string::npos; open = name.find('{'))
            name.erase(open, name.find('}', open) - open + 1);
        return name;
    }
    std::string make_option_opts(const CLI::Option* option) const override
    {
        if (option->get_expected_max() == 0 && option->get_option_text().empty())
            return {};
        return CLI::Formatter::make_option_opts(option);
    }
};

// CLI11 says "A subcommand is required" for both a missing and a mistyped command.
std::string reasonFor(const CLI::ParseError& error, const CLI::App& app)
{
    if (app.get_subcommands().empty() && error.get_name() == "RequiredError") {
        const auto rest = app.remaining();
        return rest.empty() ? "no command given (see --help)" : "unknown command '" + rest.front() + "'";
    }
    if (error.get_name() == "ExtrasError" && app.get_subcommands().empty()) {
        const auto rest = app.remaining();
        if (!rest.empty())
            return "unknown command '" + rest.front() + "'";
    }
    // Say which command lacks what: "flash: FILE is required".
    const bool missing = error.get_name() == "RequiredError" || error.get_name() == "ArgumentMismatch";
    if (missing && !app.get_subcommands().empty())
        return app.get_subcommands().front()->get_name() + ": " + error.what();
    return error.what();
}

} // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv)
{
    CLI::App app{"Uploads firmware into PIC18F2550 and PIC18F2455 boards through their USB bootloader.", "pindrel-cli"};
    app.footer(std::string(kFooter));
    app.formatter(std::make_shared<HelpFormatter>());
    app.require_subcommand(1);
    // Global options may also follow the command: `pindrel-cli flash fw.hex --simulate`.
    app.fallthrough();
    app.set_version_flag("--version", std::string("pindrel-cli ") + PINDREL_VERSION);

    ParsedCommandLine parsed;
    CliOptions& o = parsed.options;
    std::string simTarget;
    std::vector<std::string> faults;
    std::string device;

    // A flag with an optional "=value", so that `--simulate flash` never reads "flash" as the chip.
    auto* simulate =
        app.add_flag("--simulate{2550}", simTarget, "use the simulated bootloader instead of USB (default chip 2550)")
            ->check(CLI::IsMember({kTargets[0], kTargets[1]}))
            ->option_text("[=2550|2455]");
    auto* simMemory = app.add_option("--sim-memory", o.simMemory,
                                     "keep the simulated memory in this Intel HEX file between runs "
                                     "(EEPROM at 0xF00000; device k>0 uses FILE-k)")
                          ->option_text("FILE");
    auto* simFault = app.add_option("--sim-fault", faults,
                                    "inject a fault, repeatable: unplug@N, short-read@N, timeout@N, "
                                    "write-fail@N, long-read@N, stuck@ADDR, bad-version "
                                    "(N counts exchanges of the run from 1)")
                         ->allow_extra_args(false)
                         ->check(simFaultValidator())
                         ->option_text("FAULT");
    auto* simDevices = app.add_option("--sim-devices", o.simDevices, "attach N simulated devices (0 for none)")
                           ->check(CLI::Range(0, 127))
                           ->option_text("N");
    const std::map<std::string, SimTiming::Mode> timingModes{
        {"off", SimTiming::Mode::Off}, {"virtual", SimTiming::Mode::Virtual}, {"realtime", SimTiming::Mode::RealTime}};
    auto* simTiming = app.add_option("--sim-timing", o.simTiming,
                                     "the simulated device's timing model: off, virtual (a modelled clock), "
                                     "realtime (takes as long as a real board)")
                          ->transform(CLI::CheckedTransformer(timingModes, CLI::ignore_case))
                          ->option_text("off|virtual|realtime");
    auto* deviceOption =
        app.add_option("--device", device,
                       "pick one device: its index, its port (BUS-PORT.PORT) or BUS:ADDRESS, as `list` shows them")
            ->check(deviceValidator())
            ->option_text("SEL");
    auto* all = app.add_flag("--all", o.all,
                             "with flash, verify and reset: every attached bootloader, in parallel, one result "
                             "line each (not with --device)");
    auto* verbose = app.add_flag("-v,--verbose", o.verbose, "turn on the verbose log lines");
    auto* quiet = app.add_flag("-q,--quiet", o.quiet, "only errors: no log lines but \"## \" ones, no progress bar");
    all->excludes(deviceOption);
    verbose->excludes(quiet);

    struct Sub {
        Command command;
        CLI::App* app;
    };
    std::vector<Sub> subs;
    std::string target = std::string(kTargets[0]);
    auto addCommand = [&](Command command, const char* name, const char* help, const char* fileName,
                          const char* fileHelp, bool withTarget) {
        CLI::App* sub = app.add_subcommand(name, help);
        if (fileName)
            sub->add_option(fileName, o.file, fileHelp)->required();
        if (withTarget)
            sub->add_option("--target", target, "the target chip, as in the window (default 2550)")
                ->check(CLI::IsMember({kTargets[0], kTargets[1]}))
                ->option_text("2550|2455");
        subs.push_back({command, sub});
    };
    addCommand(Command::List, "list", "attached bootloaders, one line each: index, bus:address, version", nullptr,
               nullptr, false);
    addCommand(Command::Detect, "detect", "run the detection; exit 0 when a bootloader answers", nullptr, nullptr,
               false);
    addCommand(Command::Info, "info", "load FILE and print the loader's report and the address ranges per region",
               "FILE", "Intel HEX file", false);
    addCommand(Command::Flash, "flash", "upload FILE, read back, compare, write the completion mark", "FILE",
               "Intel HEX file", true);
    subs.back().app->add_flag("--fast", o.fast, "read first and rewrite only the blocks that differ");
    addCommand(Command::Verify, "verify", "read back and compare with FILE; nothing is written", "FILE",
               "Intel HEX file", true);
    addCommand(Command::Read, "read", "read program memory 0x800..end of target into an Intel HEX file", "OUT",
               "Intel HEX file to write", true);
    addCommand(Command::Reset, "reset", "send the reset command", nullptr, nullptr, false);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        parsed.earlyExitText = app.help();
        return parsed;
    } catch (const CLI::CallForAllHelp&) {
        parsed.earlyExitText = app.help("", CLI::AppFormatMode::All);
        return parsed;
    } catch (const CLI::CallForVersion&) {
        parsed.earlyExitText = app.version() + "\n";
        return parsed;
    } catch (const CLI::ParseError& e) {
        throw UsageError(reasonFor(e, app));
    }

    for (const Sub& s : subs)
        if (s.app->parsed())
            o.command = s.command;
    o.targetIndex = targetIndexOf(target);

    // Any simulation option means the simulated bootloader.
    o.simulate = simulate->count() > 0 || simMemory->count() > 0 || simFault->count() > 0 || simDevices->count() > 0 ||
                 simTiming->count() > 0;
    o.simTargetIndex = targetIndexOf(simTarget);
    for (const std::string& f : faults)
        o.simFaults.push_back(parseSimFault(f));
    if (deviceOption->count() > 0)
        o.device = device;
    if (o.all && o.command != Command::Flash && o.command != Command::Verify && o.command != Command::Reset)
        throw UsageError("--all works with flash, verify and reset only");
    return parsed;
}

} // namespace pindrel::cli

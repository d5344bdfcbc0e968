#include "cli/CommandLine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/CliCommand.h"
#include "cli/CommandLineApp.h"
#include "device/sim/SimFaults.h"
#include "report/HexText.h"
#include "wire/Targets.h"

namespace pindrel::cli {

namespace {

// The documented ranges of the numeric options.
constexpr double kMaxWaitSeconds = 3600;
constexpr double kMaxAttachAfterSeconds = 3600;
constexpr std::size_t kMaxSimDevices = 127;

std::string numberText(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string secondsReason(const std::string& text, double max)
{
    return "'" + text + "' is not a number of seconds from 0 to " + numberText(max);
}

// Seconds from 0 to max; the reason names the range, as the help text does.
CLI::Validator secondsValidator(double max)
{
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            return parseSeconds(text, max) ? std::string() : secondsReason(text, max);
        },
        "SECONDS");
}

// A whole decimal number from 0 to max.
CLI::Validator countValidator(std::size_t max)
{
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            std::size_t value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max)
                return "'" + text + "' is not a whole number from 0 to " + std::to_string(max);
            return {};
        },
        "N");
}

// The target chips by the names users know them by: "2550|2455".
std::vector<std::string> targetNames()
{
    std::vector<std::string> names;
    for (const Target& t : kTargets)
        names.emplace_back(t.name);
    return names;
}

std::string targetChoice()
{
    std::string text;
    for (const std::string& name : targetNames())
        text += (text.empty() ? "" : "|") + name;
    return text;
}

// The row of a name the parser has let through.
const Target& targetNamed(std::string_view option, const std::string& name)
{
    if (const Target* target = findTarget(name))
        return *target;
    throw UsageError(std::string(option) + ": " + name + " is not one of " + targetChoice());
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

const CLI::Validator& simPlanValidator()
{
    static const CLI::Validator validator(
        [](std::string& text) -> std::string {
            try {
                parseSimPlan(text);
                return {};
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
        },
        "PLAN");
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

// "flash, verify and reset"
std::string inWords(const std::vector<std::string>& words)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return text;
}

std::vector<std::string> allCommandNames()
{
    std::vector<std::string> names;
    for (const CliCommand* command : allCommands())
        if (command->allApplies())
            names.emplace_back(command->name());
    return names;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

// CLI11 says "A subcommand is required" for both a missing and a mistyped command, lists
// extra arguments last first, and does not say which command an error belongs to.
std::string reasonFor(const CLI::ParseError& error, CLI::App& app)
{
    const auto parsed = app.get_subcommands();
    if (parsed.empty()) {
        auto rest = app.remaining();
        if (error.get_name() == "RequiredError" && rest.empty())
            return "no command given (see --help)";
        if ((error.get_name() == "RequiredError" || error.get_name() == "ExtrasError") && !rest.empty())
            return "unknown command '" + rest.front() + "'";
        return error.what();
    }
    const std::string command = parsed.front()->get_name();
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
        // CLI11 joins them last first; the user's order reads better.
        const std::string text = error.what();
        std::vector<std::string> rest;
        std::istringstream words(text.substr(text.find(": ") + 2));
        for (std::string word; words >> word;)
            rest.insert(rest.begin(), word);
        return command + ": unexpected argument" + (rest.size() == 1 ? " " : "s ") + joined(rest);
    }
    // An error about a global option is not the command's.
    const std::string text = error.what();
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames())
            if (text.starts_with("--" + name + ":") || text.starts_with("--" + name + " "))
                return text;
    return command + ": " + text;
}

} // namespace

bool CliOptions::is(std::string_view commandName) const
{
    return command && command->name() == commandName;
}

void addFileArgument(CLI::App& command, CliOptions& options, const char* name, const char* help)
{
    command.add_option(name, options.file, help)->required();
}

void addTargetOption(CLI::App& command, CliOptions& options)
{
    command
        .add_option("--target", options.target,
                    "the target chip, as in the window (default " + std::string(kTargets[0].name) + ")")
        ->check(CLI::IsMember(targetNames()))
        ->option_text(targetChoice());
}

std::string helpFooter()
{
    std::string text = "Exit codes:\n";
    for (const ExitCodeMeaning& m : kExitCodeMeanings)
        text += "  " + std::string(m.code) + "  " + m.meaning + "\n";
    text += "\nExamples:";
    for (const CliCommand* command : allCommands())
        for (const std::string_view example : command->examples())
            text += "\n  pindrel-cli " + std::string(example);
    return text;
}

CommandLineApp::CommandLineApp(CliOptions& options)
    : m_options(options),
      m_app("Uploads firmware into " + targetPartList() + " boards through their USB bootloader.", "pindrel-cli")
{
    CLI::App& app = m_app;
    CliOptions& o = options;
    app.footer(helpFooter());
    // CLI11 takes "/x" as an option on Windows; here it is a file, as everywhere else. Set
    // before the subcommands, which copy it.
    app.allow_windows_style_options(false);
    app.formatter(std::make_shared<HelpFormatter>());
    app.require_subcommand(1);
    // Global options may also follow the command: `pindrel-cli flash fw.hex --simulate`.
    app.fallthrough();
    app.set_version_flag("--version", std::string("pindrel-cli ") + PINDREL_VERSION);

    // A flag with an optional "=value", so that `--simulate flash` never reads "flash" as the chip.
    const std::string defaultTarget(kTargets[0].name);
    m_simulate = app.add_flag("--simulate{" + defaultTarget + "}", m_simTarget,
                              "use the simulated bootloader instead of USB (default chip " + defaultTarget + ")")
                     ->check(CLI::IsMember(targetNames()))
                     ->option_text("[=" + targetChoice() + "]");
    m_simOptions.push_back(app.add_option("--sim-memory", o.simMemory,
                                          "keep the simulated memory in this Intel HEX file between runs "
                                          "(EEPROM at 0xF00000; device k>0 uses FILE-k)")
                               ->option_text("FILE"));
    m_simOptions.push_back(app.add_option("--sim-fault", m_faults,
                                          "inject a fault, repeatable: " + simFaultSyntaxList(", ") +
                                              " (N counts exchanges of the run from 1; ADDR lies in the simulated "
                                              "chip's program memory); FAULT:BOARD aims it at one board (1-2), "
                                              "whose own exchanges N then counts")
                               ->allow_extra_args(false)
                               ->check(simFaultValidator())
                               ->option_text("FAULT"));
    m_simOptions.push_back(
        app.add_option("--sim-devices", o.simDevices,
                       "attach N simulated devices, 0 to " + std::to_string(kMaxSimDevices) + " (0 for none)")
            ->check(countValidator(kMaxSimDevices))
            ->option_text("N"));
    const std::map<std::string, SimTiming::Mode> timingModes{
        {"off", SimTiming::Mode::Off}, {"virtual", SimTiming::Mode::Virtual}, {"realtime", SimTiming::Mode::RealTime}};
    m_simOptions.push_back(app.add_option("--sim-timing", o.simTiming,
                                          "the simulated device's timing model: off, virtual (a modelled clock), "
                                          "realtime (takes as long as a real board)")
                               ->transform(CLI::CheckedTransformer(timingModes, CLI::ignore_case))
                               ->option_text("off|virtual|realtime"));
    m_simOptions.push_back(app.add_option("--sim-attach-after", m_attachAfterText,
                                          "the simulated boards appear only this many seconds after the start, 0 "
                                          "to " +
                                              numberText(kMaxAttachAfterSeconds))
                               ->check(secondsValidator(kMaxAttachAfterSeconds))
                               ->option_text("SECONDS"));
    auto* plan = app.add_option("--sim-plan", m_planText,
                                "plug simulated boards in and pull them out on a schedule: "
                                "attach@SECONDS:BOARD,detach@SECONDS:BOARD,... (boards 1-1, 1-2, ... as `list` "
                                "shows them; SECONDS after the start; not with --sim-devices or --sim-attach-after)")
                     ->check(simPlanValidator())
                     ->option_text("PLAN");
    m_simOptions.push_back(plan);
    plan->excludes(m_simOptions[2])->excludes(m_simOptions[4]);
    m_deviceOption = app.add_option("--device", m_devices,
                                    "pick one device: its index, its port (BUS-PORT.PORT) or BUS:ADDRESS, as `list` "
                                    "shows them; station: the ports it serves, repeatable")
                         ->allow_extra_args(false)
                         ->check(deviceValidator())
                         ->option_text("SEL");
    auto* all = app.add_flag("--all", o.all,
                             "with " + inWords(allCommandNames()) +
                                 ": every attached bootloader, in parallel, one result line each (not with --device)");
    // Like --simulate: the value needs the "=", so `--wait flash` stays a command.
    m_wait = app.add_flag("--wait{30}", m_waitText,
                          "device commands: wait up to SECONDS, 0 to " + numberText(kMaxWaitSeconds) +
                              " (default 30), for a bootloader to answer")
                 ->check(secondsValidator(kMaxWaitSeconds))
                 ->option_text("[=SECONDS]");
    app.add_flag("--json", o.json,
                 "standard output carries only JSON, one object per board and command on one line; the log goes "
                 "to standard error");
    auto* verbose = app.add_flag("-v,--verbose", o.verbose, "turn on the verbose log lines");
    auto* quiet = app.add_flag("-q,--quiet", o.quiet, "only errors: no log lines but \"## \" ones, no progress bar");
    all->excludes(m_deviceOption);
    verbose->excludes(quiet);

    for (const CliCommand* command : allCommands()) {
        CLI::App* sub = app.add_subcommand(std::string(command->name()), std::string(command->summary()));
        command->addOptions(*sub, o);
        sub->parse_complete_callback([this, command] { m_options.command = command; });
    }
}

void CommandLineApp::parse(int argc, const char* const* argv)
{
    try {
        m_app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        throw;
    } catch (const CLI::CallForAllHelp&) {
        throw;
    } catch (const CLI::CallForVersion&) {
        throw;
    } catch (const CLI::ParseError& e) {
        throw UsageError(reasonFor(e, m_app), commandName());
    }
    // CLI11 reads "--wait=" as a bare "--wait"; an empty number is no number.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
        if (std::string_view(argv[i]) == "--wait=")
            throw UsageError("--wait: " + secondsReason("", kMaxWaitSeconds), commandName());
    finishOptions();
}

std::string CommandLineApp::commandName() const
{
    const auto parsed = m_app.get_subcommands();
    return parsed.empty() ? std::string() : parsed.front()->get_name();
}

void CommandLineApp::finishOptions()
{
    CliOptions& o = m_options;
    o.targetChip = &targetNamed("--target", o.target);
    // Any simulation option means the simulated bootloader.
    o.simulate = m_simulate->count() > 0 ||
                 std::any_of(m_simOptions.begin(), m_simOptions.end(), [](auto* s) { return s->count() > 0; });
    o.simChip = &targetNamed("--simulate", m_simTarget);
    for (const std::string& f : m_faults)
        o.simFaults.push_back(parseSimFault(f));
    if (o.is("station")) {
        // A station's boards come and go, and their indexes and addresses with them; a port stays.
        for (const std::string& d : m_devices)
            if (d.find('-') == std::string::npos)
                throw UsageError("--device " + d +
                                     ": the station takes ports (BUS-PORT.PORT, as `list` shows them), not an index "
                                     "or BUS:ADDRESS, which change as boards come and go",
                                 commandName());
        o.station.ports = m_devices;
    } else if (m_devices.size() > 1) {
        throw UsageError("--device: only station takes more than one", commandName());
    } else if (!m_devices.empty()) {
        o.device = m_devices.front();
    }
    if (m_wait->count() > 0)
        o.waitSeconds = parseSeconds(m_waitText, kMaxWaitSeconds);
    if (!m_planText.empty())
        o.simPlan = parseSimPlan(m_planText);
    if (!m_attachAfterText.empty())
        o.simAttachAfter = parseSeconds(m_attachAfterText, kMaxAttachAfterSeconds).value_or(0);
    checkFaultBoards();
    const std::uint32_t flashSize = o.simChip->flashSize;
    for (const SimFault& f : o.simFaults)
        if (f.kind == SimFault::Kind::StuckByte && f.value >= flashSize)
            throw UsageError("--sim-fault: stuck@ADDR: " + hexText(f.value, 4) +
                                 " is not in the simulated chip's program memory, 0x0000 to " +
                                 hexText(flashSize - 1, 4),
                             commandName());
    if (o.all && !o.command->allApplies())
        throw UsageError("--all works with " + inWords(allCommandNames()) + " only", commandName());
}

// A fault aimed at a board the simulation never plugs in would silently never happen.
void CommandLineApp::checkFaultBoards() const
{
    const CliOptions& o = m_options;
    std::set<int> ports;
    if (o.simPlan.empty())
        for (std::size_t port = 1; port <= o.simDevices; ++port)
            ports.insert(static_cast<int>(port));
    for (const SimPlanEvent& event : o.simPlan)
        ports.insert(event.port);
    std::vector<std::string> boards;
    for (const int port : ports)
        boards.push_back("1-" + std::to_string(port));
    for (std::size_t i = 0; i < o.simFaults.size(); ++i) {
        const std::string& board = o.simFaults[i].board;
        if (board.empty() || std::find(boards.begin(), boards.end(), board) != boards.end())
            continue;
        const std::string has = boards.empty() ? "has no board"
                                : o.simPlan.empty()
                                    ? "has " + (boards.size() == 1 ? "only 1-1" : "1-1 to " + boards.back())
                                    : "plugs in only " + inWords(boards);
        throw UsageError("--sim-fault " + m_faults[i] + ": there is no board " + board + "; the simulation " + has,
                         commandName());
    }
}

ParsedCommandLine parseCommandLine(int argc, const char* const* argv)
{
    ParsedCommandLine parsed;
    CommandLineApp app(parsed.options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        parsed.earlyExitText = app.app().help();
        parsed.earlyExitKey = "help";
    } catch (const CLI::CallForAllHelp&) {
        parsed.earlyExitText = app.app().help("", CLI::AppFormatMode::All);
        parsed.earlyExitKey = "help";
    } catch (const CLI::CallForVersion&) {
        parsed.earlyExitText = app.app().version() + "\n";
        parsed.earlyExitKey = "version";
        parsed.earlyExitValue = PINDREL_VERSION;
    }
    if (parsed.earlyExitKey == "help")
        parsed.earlyExitValue = *parsed.earlyExitText;
    return parsed;
}

} // namespace pindrel::cli

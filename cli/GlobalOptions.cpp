/*
 * Declares the options common to all commands with CLI11, then turns what was typed into settings
 * and checks how they fit together. The calls go in order: add() before the line is parsed, read()
 * once it is parsed and options.command is set, and check() last, because it uses the chip and the
 * faults that read() fills in. Numbers, faults and plans are held as text in this object between
 * add() and read(). CLI11 writes through references to this object and to the options, so both
 * must stay in place until parsing is over.
 */
#include "cli/GlobalOptions.h"

#include <algorithm>
#include <map>
#include <set>

#include "cli/CliCommand.h"
#include "cli/CommandLine.h"
#include "cli/OptionChecks.h"
#include "device/sim/SimFaults.h"
#include "device/sim/SimPlan.h"

namespace pindrel::cli {

namespace {

// The documented ranges of the numeric options.
constexpr double kMaxWaitSeconds = 3600;
constexpr double kMaxAttachAfterSeconds = 3600;
constexpr std::size_t kMaxSimDevices = 127;

// "flash, verify and reset"
std::string inWords(const std::vector<std::string>& words)
{
    // The separator goes in front of each word: nothing before the first, " and " before the last,
    // ", " before those between. Two words therefore give "flash and verify" without a comma, one
    // word stands alone, and an empty list gives an empty string.
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return text;
}

// The commands for which the predicate holds, in the list's order.
template <class Predicate> std::vector<std::string> commandNames(Predicate holds)
{
    std::vector<std::string> names;
    for (const CliCommand* command : allCommands())
        if (holds(*command))
            names.emplace_back(command->name());
    return names;
}

std::vector<std::string> allCommandNames()
{
    // The help of --all and the refusal in check() both take their names from here, so they follow
    // allApplies() together.
    return commandNames([](const CliCommand& c) { return c.allApplies(); });
}

} // namespace

void GlobalOptions::add(CLI::App& app, CliOptions& options)
{
    addSimOptions(app, options);
    // Without allow_extra_args(false) an option bound to a vector goes on taking words, and
    // `--device 0 flash` would swallow the command. Repeating the option still adds to the list.
    auto* device = app.add_option("--device", options.devices,
                                  "pick one device: its index, its port (BUS-PORT.PORT) or BUS:ADDRESS, as `list` "
                                  "shows them; station: the ports it serves, repeatable")
                       ->allow_extra_args(false)
                       ->check(deviceValidator())
                       ->option_text("SEL");
    auto* all = app.add_flag("--all", options.all,
                             "with " + inWords(allCommandNames()) +
                                 ": every attached bootloader, in parallel, one result line each (not with --device)");
    // Like --simulate: the value needs the "=", so `--wait flash` stays a command.
    m_wait = app.add_flag("--wait{30}", m_waitText,
                          "device commands: wait up to SECONDS, 0 to " + numberText(kMaxWaitSeconds) +
                              " (default 30), for a bootloader to answer")
                 ->check(secondsValidator(kMaxWaitSeconds))
                 ->option_text("[=SECONDS]");
    app.add_flag("--json", options.json,
                 "standard output carries only JSON, one object per board and command on one line; the log goes "
                 "to standard error");
    auto* verbose = app.add_flag("-v,--verbose", options.verbose, "turn on the verbose log lines");
    auto* quiet =
        app.add_flag("-q,--quiet", options.quiet, "only errors: no log lines but \"## \" ones, no progress bar");
    // CLI11 records an exclusion on both options, so one call refuses the pair in either order.
    all->excludes(device);
    verbose->excludes(quiet);
}

void GlobalOptions::addSimOptions(CLI::App& app, CliOptions& options)
{
    // A flag with an optional "=value", so that `--simulate flash` never reads "flash" as the chip.
    const std::string defaultTarget(kTargets[0].name);
    // The name in braces is what a bare --simulate stores. m_simTarget starts with the same name,
    // so the chip is also kTargets[0] when only another simulation option is given.
    m_simulate = app.add_flag("--simulate{" + defaultTarget + "}", m_simTarget,
                              "use the simulated bootloader instead of USB (default chip " + defaultTarget + ")")
                     ->check(CLI::IsMember(targetNames()))
                     ->option_text("[=" + targetChoice() + "]");
    m_simOptions.push_back(app.add_option("--sim-memory", options.simMemory,
                                          "keep the simulated memory in this Intel HEX file between runs "
                                          "(EEPROM at 0xF00000; device k>0 uses FILE-k)")
                               ->option_text("FILE"));
    // Bound to m_faults and not to the parsed faults, because checkFaultBoards() quotes the text
    // as it was typed. One value per use, as with --device, keeps a command that follows from
    // being read as a fault.
    m_simOptions.push_back(app.add_option("--sim-fault", m_faults,
                                          "inject a fault, repeatable: " + simFaultSyntaxList(", ") +
                                              " (N counts exchanges of the run from 1; ADDR lies in the simulated "
                                              "chip's program memory); FAULT:BOARD aims it at one board (1-2), "
                                              "whose own exchanges N then counts")
                               ->allow_extra_args(false)
                               ->check(simFaultValidator())
                               ->option_text("FAULT"));
    auto* devices =
        app.add_option("--sim-devices", options.simDevices,
                       "attach N simulated devices, 0 to " + std::to_string(kMaxSimDevices) + " (0 for none)")
            ->check(countValidator(kMaxSimDevices))
            ->option_text("N");
    // Every simulation option except --simulate must be put in m_simOptions: read() looks there to
    // decide whether the run is simulated, so one left out would not turn the simulation on by
    // itself.
    m_simOptions.push_back(devices);
    const std::map<std::string, SimTiming::Mode> timingModes{
        {"off", SimTiming::Mode::Off}, {"virtual", SimTiming::Mode::Virtual}, {"realtime", SimTiming::Mode::RealTime}};
    // The transformer replaces the word, in upper or lower case, with its enum value before CLI11
    // converts it for simTiming.
    m_simOptions.push_back(app.add_option("--sim-timing", options.simTiming,
                                          "the simulated device's timing model: off, virtual (a modelled clock), "
                                          "realtime (takes as long as a real board)")
                               ->transform(CLI::CheckedTransformer(timingModes, CLI::ignore_case))
                               ->option_text("off|virtual|realtime"));
    auto* attachAfter = app.add_option("--sim-attach-after", m_attachAfterText,
                                       "the simulated boards appear only this many seconds after the start, 0 to " +
                                           numberText(kMaxAttachAfterSeconds))
                            ->check(secondsValidator(kMaxAttachAfterSeconds))
                            ->option_text("SECONDS");
    m_simOptions.push_back(attachAfter);
    auto* plan = app.add_option("--sim-plan", m_planText,
                                "plug simulated boards in and pull them out on a schedule: "
                                "attach@SECONDS:BOARD,detach@SECONDS:BOARD,... (boards 1-1, 1-2, ... as `list` "
                                "shows them; SECONDS after the start; not with --sim-devices or --sim-attach-after)")
                     ->check(simPlanValidator())
                     ->option_text("PLAN");
    m_simOptions.push_back(plan);
    // A plan says itself which boards appear and when, so a count or a common delay beside it
    // would contradict it. excludes() returns the option it was called on, so both exclusions
    // belong to --sim-plan.
    plan->excludes(devices)->excludes(attachAfter);
}

void GlobalOptions::read(CliOptions& options, const std::string& command) const
{
    CliOptions& o = options;
    // Any simulation option means the simulated bootloader.
    o.simulate = m_simulate->count() > 0 ||
                 std::any_of(m_simOptions.begin(), m_simOptions.end(), [](auto* s) { return s->count() > 0; });
    // Set on every run, simulated or not, from the default name if need be.
    o.simChip = &targetNamed("--simulate", m_simTarget);
    // Parsed in the order typed, so simFaults[i] belongs to m_faults[i]; checkFaultBoards()
    // depends on that pairing. A second read() into the same options would append the faults again
    // and break it.
    for (const std::string& f : m_faults)
        o.simFaults.push_back(parseSimFault(f));
    // The count tells whether --wait was given. A bare --wait has the text "30", --wait=0 still
    // counts as given, and without the option waitSeconds keeps the value it had.
    if (m_wait->count() > 0)
        o.waitSeconds = parseSeconds(m_waitText, kMaxWaitSeconds);
    if (!m_planText.empty())
        o.simPlan = parseSimPlan(m_planText);
    if (!m_attachAfterText.empty())
        o.simAttachAfter = parseSeconds(m_attachAfterText, kMaxAttachAfterSeconds).value_or(0);
    // Commands that take ports keep the whole devices list, and device is not set for them.
    // Settings meant for every command must be read above this return.
    if (o.command->takesPorts())
        return;
    // The parser accepts a repeated --device for any command, so the limit of one can only be
    // applied here, where the command is known.
    if (o.devices.size() > 1)
        throw UsageError("--device: only " + inWords(commandNames([](const CliCommand& c) { return c.takesPorts(); })) +
                             " takes more than one",
                         command);
    if (!o.devices.empty())
        o.device = o.devices.front();
}

void GlobalOptions::check(const CliOptions& options, const std::string& command) const
{
    // Runs over all the faults before the loop below, so a fault wrong in both its board and its
    // fit to the chip is reported for its board.
    checkFaultBoards(options, command);
    for (const SimFault& f : options.simFaults)
        if (const std::string misfit = simFaultMisfit(f, options.simChip->flashSize); !misfit.empty())
            throw UsageError("--sim-fault: " + misfit, command);
    if (options.all && !options.command->allApplies())
        throw UsageError("--all works with " + inWords(allCommandNames()) + " only", command);
}

// A fault aimed at a board the simulation never plugs in would silently never happen.
void GlobalOptions::checkFaultBoards(const CliOptions& options, const std::string& command) const
{
    const CliOptions& o = options;
    // A plan may name a board several times, as when it is attached and later detached; the set
    // keeps one entry. Ordering by number puts 2 before 10, which text such as "1-10" and "1-2"
    // would not, and so boards.back() is the highest port.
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
        // A fault with no board is not aimed at one and passes, even when there are no boards.
        if (board.empty() || std::find(boards.begin(), boards.end(), board) != boards.end())
            continue;
        // With two simulated devices and a fault aimed at 1-5, the text ends "there is no board
        // 1-5; the simulation has 1-1 to 1-2". One device gives "has only 1-1", and a plan for
        // ports 1 and 3 gives "plugs in only 1-1 and 1-3", since its ports need not be
        // consecutive.
        const std::string has = boards.empty() ? "has no board"
                                : o.simPlan.empty()
                                    ? "has " + (boards.size() == 1 ? "only 1-1" : "1-1 to " + boards.back())
                                    : "plugs in only " + inWords(boards);
        throw UsageError("--sim-fault " + m_faults[i] + ": there is no board " + board + "; the simulation " + has,
                         command);
    }
}

void GlobalOptions::refuseEmptyWait(int argc, const char* const* argv, const std::string& command)
{
    // Looks at the raw arguments, because after parsing the empty value can no longer be told from
    // a bare --wait. It skips the program name and stops at "--", after which words are no longer
    // options. Only the exact text matches, so --wait=5 is left to the validator.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
        if (std::string_view(argv[i]) == "--wait=")
            throw UsageError("--wait: " + secondsReason("", kMaxWaitSeconds), command);
}

} // namespace pindrel::cli

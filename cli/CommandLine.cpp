/*
 * Turns argv into CliOptions, or into the text to print for help and version. parseCommandLine
 * builds a CommandLineApp around the options it will return, and CLI11 writes what it reads into
 * them by reference. finishOptions then resolves what depends on the whole line, while reasonFor
 * rewords CLI11's errors for a UsageError. The command list supplies the subcommands and the help
 * examples, and its order ties a command to its option object.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/CliCommand.h"
#include "cli/CommandLineApp.h"
#include "cli/OptionChecks.h"
#include "wire/Targets.h"

namespace pindrel::cli {

namespace {

// Help without CLI11's notation for flag defaults ("--simulate{2550}") and exclusions: the
// option texts say the same in words.
class HelpFormatter : public CLI::Formatter {
  public:
    // In "--simulate{2550}" the braces stand at 10 and 15, so 6 characters go and "--simulate"
    // stays; the loop takes out further pairs too.
    std::string make_option_name(const CLI::Option* option, bool positional) const override
    {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        for (auto open = name.find('{'); open != std::string::npos; open = name.find('{'))
            name.erase(open, name.find('}', open) - open + 1);
        return name;
    }
    std::string make_option_opts(const CLI::Option* option) const override
    {
        // An expected maximum of 0 marks a flag, which takes no value; it gets notes only when an
        // option text was set for it.
        if (option->get_expected_max() == 0 && option->get_option_text().empty())
            return {};
        return CLI::Formatter::make_option_opts(option);
    }
};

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
        // Arguments left over mean the command was mistyped, and the first of them is shown as
        // that command.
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
    // The colon or space after the name keeps a global option from matching a longer option that
    // merely begins with its name.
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
    // CLI11 makes a name without dashes a positional argument. It keeps a reference to
    // options.file, so the options must outlive the app.
    command.add_option(name, options.file, help)->required();
}

// IsMember rejects an unknown chip during the parse, and option_text replaces the notes CLI11
// would generate from the type and the check.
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
    app.footer(helpFooter());
    // CLI11 takes "/x" as an option on Windows; here it is a file, as everywhere else. Set
    // before the subcommands, which copy it.
    app.allow_windows_style_options(false);
    app.formatter(std::make_shared<HelpFormatter>());
    app.require_subcommand(1);
    // Global options may also follow the command: `pindrel-cli flash fw.hex --simulate`.
    app.fallthrough();
    app.set_version_flag("--version", std::string("pindrel-cli ") + PINDREL_VERSION);
    m_global.add(app, options);

    for (const CliCommand* command : allCommands()) {
        CLI::App* sub = app.add_subcommand(std::string(command->name()), std::string(command->summary()));
        // Kept for each command, named or not, as finishOptions finds the named one's object by
        // its index in the list.
        m_commandOptions.push_back(command->addOptions(*sub, options));
        // The callback holds this object's address, so the object must stay where it is until the
        // parse is over.
        sub->parse_complete_callback([this, command] { m_options.command = command; });
    }
}

void CommandLineApp::parse(int argc, const char* const* argv)
{
    // CLI11's help and version exceptions derive from ParseError, so they must be caught and
    // passed on before the handler that makes a UsageError.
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
    GlobalOptions::refuseEmptyWait(argc, argv, commandName());
    finishOptions();
}

// Asks CLI11 and not m_options.command, which is set only once the subcommand has parsed; an
// earlier error can still name its command.
std::string CommandLineApp::commandName() const
{
    const auto parsed = m_app.get_subcommands();
    return parsed.empty() ? std::string() : parsed.front()->get_name();
}

// The command's own options move into o before its finishOptions runs, because own() reads them
// from there. The global check comes last, on the finished values. The move leaves an empty slot,
// so one object serves one command line.
void CommandLineApp::finishOptions()
{
    CliOptions& o = m_options;
    o.targetChip = &targetNamed("--target", o.target);
    m_global.read(o, commandName());
    const auto commands = allCommands();
    const auto named = std::find(commands.begin(), commands.end(), o.command) - commands.begin();
    o.commandOptions = std::move(m_commandOptions.at(static_cast<std::size_t>(named)));
    o.command->finishOptions(o);
    m_global.check(o, commandName());
}

ParsedCommandLine parseCommandLine(int argc, const char* const* argv)
{
    ParsedCommandLine parsed;
    CommandLineApp app(parsed.options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CLI11 hands this call to the named subcommand, so "flash --help" gives the text for
        // flash.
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

/*
 * Turns the window program's command line into StartOptions and answers help, version and errors
 * before a window opens. parseStartOptions walks the arguments once, gathering options, positional
 * arguments and complaints in a Scan, and picks the one error to report only after the walk.
 * answerBeforeWindow then gives an exit code or lets the window open, and simulatedBench
 * translates the backend choice into bench settings. Model names and help texts come from
 * kTargets, whose first row is the default model. The station helpers work on the raw arguments,
 * apart from that parser.
 */
#include "window/StartOptions.h"

#include <cstdio>

#include "wire/Targets.h"

namespace pindrel {

namespace {

constexpr std::string_view kNoModel = "none";
// Names, their column and the description's column as the help lays them out.
constexpr std::size_t kNameWidth = 28;
constexpr std::size_t kLineWidth = 79;

// "2550, 2455 or none"
std::string modelList(std::string_view separator, std::string_view last)
{
    // Each name is followed by the separator, the last one by `last`, and "none" closes the list.
    // With "|" for both, the result is "2550|2455|none".
    std::string names;
    for (const Target& t : kTargets)
        (names += t.name) += &t == &kTargets.back() ? last : separator;
    return names += kNoModel;
}

bool isModel(std::string_view name)
{
    return name == kNoModel || findTarget(name) != nullptr;
}

// "a PIC18F2550 (the default when --simulate stands alone), a PIC18F2455, or none attached"
std::string modelChoiceText()
{
    std::string text;
    for (const Target& t : kTargets) {
        text += "a " + std::string(t.part);
        // Has to name the same row that takeSimulate falls back to, the first.
        if (&t == &kTargets[0])
            text += " (the default when --simulate stands alone)";
        text += ", ";
    }
    return text + "or none attached";
}

// One entry of the help: the name in its column, the description wrapped at word ends.
std::string helpEntry(std::string_view name, std::string_view description)
{
    // 79 less two spaces of indent, 28 for the name and one space between leaves 48 characters per
    // description line.
    const std::size_t width = kLineWidth - (2 + kNameWidth + 1);
    std::string text;
    std::string column(name);
    while (!description.empty()) {
        std::size_t length = description.size();
        if (length > width) {
            // The search includes position 48, so a line of exactly 48 characters followed by a
            // space still fits. Without a space to break at, the text is cut at 48.
            const std::size_t space = description.rfind(' ', width);
            length = space == std::string_view::npos ? width : space;
        }
        // Pads the name to its column, but also cuts one longer than 28 characters;
        // "--simulate[=2550|2455|none]" takes 27.
        column.resize(kNameWidth, ' ');
        text += "  " + column + " " + std::string(description.substr(0, length)) + "\n";
        // Lines after the first get a blank name column.
        column.clear();
        description.remove_prefix(length);
        // Drops the space the line was broken at, so that the next line does not start with it.
        if (!description.empty() && description.front() == ' ')
            description.remove_prefix(1);
    }
    return text;
}

// What the walk over the arguments has found so far. Complaints are kept apart by kind because
// their rank, not their position on the line, decides which one is reported.
struct Scan {
    StartOptions options;
    std::vector<std::string> positional;
    std::vector<std::string> unknown;
    std::string valueError;
    // Where the argument after the last bare --simulate landed among the positional ones.
    std::optional<std::size_t> afterBareSimulate;
};

void takeSimulate(Scan& scan, const std::optional<std::string>& value, bool nextIsPositional)
{
    // With several --simulate the last decides: it overwrites the flash size and sets or clears
    // the model error. "none" is valid and leaves the flash size at 0, while an unknown name
    // leaves 0 and an error.
    scan.options.backend = StartOptions::Backend::Simulated;
    const std::string model = value ? *value : std::string(kTargets[0].name);
    const Target* target = findTarget(model);
    scan.options.simulatedFlash = target ? target->flashSize : 0;
    if (!target && model != kNoModel)
        scan.options.error = "--simulate takes " + modelList(", ", " or ") + ", not '" + model + "'.";
    else
        scan.options.error.clear();
    // The positional count before the next argument is the index it will get: in "--simulate 2455"
    // that is 0. A form with '=' leaves an earlier record alone.
    if (!value)
        scan.afterBareSimulate = nextIsPositional ? std::optional(scan.positional.size()) : std::nullopt;
}

// One argument that starts with '-'; `i` moves past a value it takes.
void takeOption(Scan& scan, const std::vector<std::string>& arguments, std::size_t& i)
{
    const std::string& argument = arguments[i];
    const bool isLong = argument.starts_with("--");
    const std::size_t equals = argument.find('=');
    // Without '=' the position is npos and the flag is the whole argument. "--simulate=2455"
    // splits into the flag "--simulate", the name "simulate" and the value "2455".
    const std::string flag = argument.substr(0, equals);
    const std::string name = flag.substr(isLong ? 2 : 1);
    std::optional<std::string> value;
    if (equals != std::string::npos)
        value = argument.substr(equals + 1);
    // -? and --help-all are help too, as each window took them before the two shared a parser.
    const bool asksHelp = isLong ? name == "help" || name == "help-all" : name == "h" || name == "?";
    const bool asksVersion = isLong ? name == "version" : name == "v";
    if (asksHelp || asksVersion) {
        // Only the first value error is kept, here and for --upload-file.
        if (value && scan.valueError.empty())
            scan.valueError = "Unexpected value after '" + flag + "'.";
        (asksHelp ? scan.options.showHelp : scan.options.showVersion) = true;
    } else if (isLong && name == "simulate") {
        // In "--simulate -- 2455" the next argument is "--", so nothing is recorded and 2455 is
        // taken as a file.
        const bool nextIsPositional =
            i + 1 < arguments.size() && (arguments[i + 1].empty() || !arguments[i + 1].starts_with("-"));
        takeSimulate(scan, value, nextIsPositional);
    } else if (isLong && name == "upload-file") {
        if (!value && i + 1 == arguments.size()) {
            if (scan.valueError.empty())
                scan.valueError = "Missing value after '" + argument + "'.";
            return;
        }
        // Moving `i` on keeps the caller's loop from reading the file name again as an argument.
        // The next argument is taken whatever it looks like, even with a leading '-'.
        scan.options.uploadFile = value ? *value : arguments[++i];
    } else {
        scan.unknown.push_back(name);
    }
}

std::string unknownOptionsText(const std::vector<std::string>& names)
{
    // The names come without their dashes: "--foo" is reported as 'foo'.
    if (names.size() == 1)
        return "Unknown option '" + names[0] + "'.";
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    return "Unknown options: " + list + ".";
}

} // namespace

constexpr std::string_view kStation = "--station";

bool asksForStation(const std::vector<std::string>& arguments)
{
    for (const std::string& a : arguments) {
        // After "--" everything is a file name, even "--station".
        if (a == "--")
            return false;
        if (a == kStation)
            return true;
    }
    return false;
}

std::vector<std::string> withoutStation(const std::vector<std::string>& arguments)
{
    std::vector<std::string> rest;
    bool taken = false;
    for (const std::string& a : arguments) {
        // Removes only the first --station; a repeated one stays for the station's own options. It
        // does not look for "--", so it should follow a yes from asksForStation, which puts the
        // first --station before any "--".
        if (!taken && a == kStation) {
            taken = true;
            continue;
        }
        rest.push_back(a);
    }
    return rest;
}

std::optional<SimBenchSettings> simulatedBench(const StartOptions& options)
{
    if (options.backend != StartOptions::Backend::Simulated)
        return std::nullopt;
    SimBenchSettings bench;
    // Flash size 0 stands for "none", so it gives a bench without boards.
    bench.boards = options.simulatedFlash != 0 ? 1 : 0;
    bench.flashSize = options.simulatedFlash;
    return bench;
}

StartOptions parseStartOptions(const std::vector<std::string>& arguments)
{
    Scan scan;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as positional, as does everything after "--".
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-")
            scan.positional.push_back(argument);
        else if (argument == "--")
            optionsEnded = true;
        else
            takeOption(scan, arguments, i);
    }
    // The first error in this order, as the Qt window always gave it; a bad model comes last.
    StartOptions& options = scan.options;
    // takeSimulate may already have left a model error in options.error. Each branch overwrites
    // it, so it survives only when none applies.
    if (!scan.valueError.empty())
        options.error = scan.valueError;
    else if (!scan.unknown.empty())
        options.error = unknownOptionsText(scan.unknown);
    else if (scan.positional.size() > 1)
        options.error = "Unexpected argument '" + scan.positional[1] + "'.";
    // "--simulate 2455" means the model, not a file named 2455; say how to write it.
    else if (scan.afterBareSimulate == 0 && !scan.positional.empty() && isModel(scan.positional[0]))
        options.error = "--simulate takes its model after '=': --simulate=" + scan.positional[0] +
                        " (for a file of that name, write ./" + scan.positional[0] + ").";
    // A file is handed on only from a line without errors.
    if (options.error.empty() && !scan.positional.empty())
        options.file = scan.positional[0];
    return options;
}

std::string startOptionsHelp(std::string_view program)
{
    return "Usage: " + std::string(program) +
           " [options] [FILE]\n"
           "Uploads firmware to " +
           targetPartList() + " boards through their USB bootloader.\n\nOptions:\n" +
           helpEntry("-h, --help", "Displays help on commandline options.") +
           helpEntry("-v, --version", "Displays version information.") +
           helpEntry("--simulate[=" + modelList("|", "|") + "]",
                     "Use a simulated bootloader instead of USB: " + modelChoiceText() + ".") +
           helpEntry("--station [FILE]",
                     "Open the flashing station's window instead: every board plugged in is flashed once, with a "
                     "log. Takes the options of pindrel-cli station and of its simulation; see '" +
                         std::string(program) + " --station --help'.") +
           helpEntry("--upload-file <FILE>",
                     "Testing and automation aid: after start, answer the upload's file dialog with FILE and "
                     "press \"1. Upload new Firmware\" once; prints \"upload ended: RESULT\" on standard output "
                     "when the upload has ended.") +
           "\nArguments:\n" +
           helpEntry("FILE", "The HEX file the upload's file dialog offers first. Nothing is sent before \"1. "
                             "Upload new Firmware\" is pressed.");
}

std::optional<int> answerBeforeWindow(const StartOptions& options, std::string_view program, std::string_view version)
{
    // An error outranks help, and help outranks version: "--help --foo" prints the error and
    // returns 2.
    if (!options.error.empty()) {
        std::fprintf(stderr, "pindrel: %s\nTry 'pindrel --help'.\n", options.error.c_str());
        return 2;
    }
    if (options.showHelp) {
        std::fputs(startOptionsHelp(program).c_str(), stdout);
        return 0;
    }
    if (options.showVersion) {
        // The precision bounds the output, since a string_view need not end in a null character.
        std::printf("pindrel %.*s\n", static_cast<int>(version.size()), version.data());
        return 0;
    }
    return std::nullopt;
}

} // namespace pindrel

/*
 * Turns the command line into StartOptions and builds the help text, without printing or exiting.
 * Parsing stops at the first error, which it leaves in `error` while the fields read so far keep
 * their values, so a caller has to look at `error` first. Model names come from kTargets in the
 * help, the check and the error message alike, so a new target appears in all three.
 */
#include "winui/StartOptions.h"

#include "wire/Targets.h"

namespace pindrel::win {

namespace {

constexpr std::string_view kSimulate = "--simulate";
constexpr std::string_view kUploadFile = "--upload-file";

// Each name brings its own ", " and the last one is cut off again: names A and B give "A, B, ",
// then "A, B or none".
std::string modelNames()
{
    std::string names;
    for (const Target& t : kTargets)
        names += std::string(t.name) + ", ";
    return names.substr(0, names.size() - 2) + " or none";
}

// False means the model is unknown. `simulate` is already set by then, so the caller must report
// the error and not go on with the options.
bool simulatedModel(std::string_view model, StartOptions& options)
{
    options.simulate = true;
    if (model == "none") {
        // A simulation without a device: `simulate` stays true while the flash size of 0 attaches
        // none.
        options.simulatedFlash = 0;
        return true;
    }
    const int index = targetIndexOf(std::string(model));
    if (index < 0)
        return false;
    options.simulatedFlash = kTargets[static_cast<std::size_t>(index)].flashSize;
    return true;
}

} // namespace

std::string startOptionsHelp()
{
    // Each name ends in "|", which leads straight on to the "none]" that follows in the text.
    std::string models;
    for (const Target& t : kTargets)
        models += std::string(t.name) + "|";
    return "Usage: pindrel.exe [options] [FILE]\n"
           "Uploads firmware to " +
           targetPartList() +
           " boards through their USB bootloader.\n\n"
           "Options:\n"
           "  -h, --help                 Displays help on commandline options.\n"
           "  -v, --version              Displays version information.\n"
           "  --simulate[=" +
           models +
           "none]\n"
           "                             Use a simulated bootloader instead of USB.\n"
           "  --upload-file FILE         Testing and automation aid: after start, answer the\n"
           "                             upload's file dialog with FILE and press \"1. Upload new\n"
           "                             Firmware\" once; prints \"upload ended: RESULT\" when it has\n"
           "                             ended.\n\n"
           "Arguments:\n"
           "  FILE                       The HEX file the upload's file dialog offers first.\n";
}

StartOptions parseStartOptions(const std::vector<std::string>& arguments)
{
    StartOptions options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty argument count as files, as does everything after "--", even
        // when it starts with a dash.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            positional.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help" || argument == "-?") {
            // Parsing goes on after help or version, so a later mistake still sets `error` beside
            // the flag.
            options.showHelp = true;
        } else if (argument == "-v" || argument == "--version") {
            options.showVersion = true;
        } else if (argument == kSimulate) {
            // Without a value, the first target in the table is simulated.
            simulatedModel(kTargets[0].name, options);
        } else if (argument.starts_with(std::string(kSimulate) + "=")) {
            // The 10 characters of "--simulate" and the "=" are skipped, so "--simulate=none"
            // leaves "none".
            const std::string model = argument.substr(kSimulate.size() + 1);
            if (!simulatedModel(model, options)) {
                options.error = "--simulate takes " + modelNames() + ", not '" + model + "'.";
                return options;
            }
        } else if (argument == kUploadFile) {
            if (i + 1 == arguments.size()) {
                options.error = "Missing value after '--upload-file'.";
                return options;
            }
            // The next argument is taken as the file whatever it looks like, and the loop does not
            // see it again. If the option is repeated, the last file wins.
            options.uploadFile = arguments[++i];
        } else if (argument.starts_with(std::string(kUploadFile) + "=")) {
            options.uploadFile = argument.substr(kUploadFile.size() + 1);
        } else {
            options.error = "Unknown option '" + argument + "'.";
            return options;
        }
    }
    // Checked only after the loop, so an unknown option is reported before a surplus file,
    // wherever the two stand.
    if (positional.size() > 1) {
        options.error = "Unexpected argument '" + positional[1] + "'.";
        return options;
    }
    if (!positional.empty())
        options.file = positional[0];
    return options;
}

} // namespace pindrel::win

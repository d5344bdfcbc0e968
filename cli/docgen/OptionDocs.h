#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace pindrel::cli::docgen {

// One option or argument of the command line as the generated documents show it.
struct OptionDoc {
    std::vector<std::string> names; // "-v", "--verbose"; a positional's own name ("FILE")
    std::string valueText;          // "2550|2455", "FILE", "[=SECONDS]"; empty for a flag
    std::string help;
    bool positional = false;

    // The values to offer: "2550|2455" and "[=2550|2455]" list them; a FILE takes a file name.
    std::vector<std::string> values() const;
    bool takesFile() const;
    // The value follows an "=" ("--simulate=2455").
    bool valueAfterEquals() const;
    bool takesValue() const { return !valueText.empty(); }
};

std::vector<OptionDoc> optionDocs(const CLI::App& app);

// Roff, and a bash completion script, for pindrel-cli.
std::string manPage();
std::string bashCompletion();

} // namespace pindrel::cli::docgen

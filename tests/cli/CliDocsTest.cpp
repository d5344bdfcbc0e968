// --help, the generated man page and the bash completion list the same commands and options,
// as they are all made from the one command list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "CliRunner.h"

using namespace pindrel::test;
using Names = std::set<std::string>;

namespace {

const std::string kManPage = PINDREL_CLI_MAN_PAGE;
const std::string kCompletion = PINDREL_CLI_COMPLETION;
const std::string kDocs = PINDREL_CLI_DOCS;
// A command added to the tool must be added here too, since the help is held to this list as a
// set. The order matters only to the loop that asks for each command's own help.
const std::vector<std::string> kCommands{"list", "detect", "info",    "flash",  "verify",
                                         "read", "reset",  "station", "report", "ledger"};

// The long options of a help text section: "  --target 2550|2455  the target chip".
Names helpOptions(const std::string& help, const std::string& section)
{
    Names names;
    const auto start = help.find("\n" + section + ":\n");
    if (start == std::string::npos)
        return names;
    // A section ends at the next blank line. For the last one end is npos, and the huge length
    // npos - start makes substr take the rest.
    const auto end = help.find("\n\n", start + 1);
    std::istringstream lines(help.substr(start, end - start));
    // Passes over a short name in front of the long one: "  -h,--help" gives "--help". Just two
    // spaces may lead, so description lines indented further add no names.
    const std::regex option(R"(^  (?:-\w,)?(--[\w-]+))");
    for (std::string line; std::getline(lines, line);)
        if (std::smatch m; std::regex_search(line, m, option))
            names.insert(m[1]);
    return names;
}

Names helpCommands(const std::string& help)
{
    Names names;
    // The + 1 steps over the line break, so the heading is the first line read. Without the
    // heading, npos + 1 is 0 and the text is read from its start.
    std::istringstream lines(help.substr(help.find("\nSubcommands:\n") + 1));
    const std::regex command(R"(^  ([a-z]+) )");
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty())
        if (std::smatch m; std::regex_search(line, m, command))
            names.insert(m[1]);
    return names;
}

// The man page's ".B" tags of one section (".SS" heading or ".SH"), as plain option names.
Names manOptions(const std::string& page, const std::string& heading)
{
    Names names;
    // The heading ends there, or goes on with the command's arguments.
    auto start = page.find(heading);
    // Passes over a longer word that merely begins with the heading, by asking for a line break, a
    // space or the closing quote right after it. So .SS "flash FILE" counts as the heading of
    // flash.
    while (start != std::string::npos && std::string("\n \"").find(page[start + heading.size()]) == std::string::npos)
        start = page.find(heading, start + 1);
    if (start == std::string::npos)
        return names;
    // Matching just ".S" lets a .SS heading end the section as well as a .SH one.
    const auto end = page.find("\n.S", start + heading.size());
    std::string section = page.substr(start, end - start);
    // The page writes a hyphen as "\-", so "\-\-wait" must become "--wait" before the pattern can
    // find it. Each pass shortens the text by one character, so the loop ends.
    for (std::string::size_type at; (at = section.find("\\-")) != std::string::npos;)
        section.replace(at, 2, "-");
    const std::regex tag(R"((--[\w-]+))");
    std::istringstream lines(section);
    // Only .B lines count, so an option mentioned in running text is not taken for a listed one.
    // One tag line may hold several options, hence the iterator over its matches.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(".B "))
            for (auto it = std::sregex_iterator(line.begin(), line.end(), tag); it != std::sregex_iterator(); ++it)
                names.insert((*it)[1]);
    return names;
}

Names manCommands(const std::string& page)
{
    Names names;
    const std::regex heading(R"(\n\.SS "([a-z]+))");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), heading); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

// A quoted word list of the completion script: `name="a b c"` or `flash) options="a b"`.
Names completionWords(const std::string& script, const std::string& prefix)
{
    // The prefix has to run right up to the opening quote, equals sign included. The first place
    // that fits is used, so the prefix must be long enough to single out one list.
    const auto start = script.find(prefix + "\"");
    if (start == std::string::npos)
        return {};
    const auto from = start + prefix.size() + 1;
    std::istringstream words(script.substr(from, script.find('"', from) - from));
    Names names;
    for (std::string w; words >> w;)
        names.insert(w);
    return names;
}

// What the completion offers with the cursor at the end of the last word, run through bash
// in `directory` (for file names).
Names complete(const std::vector<std::string>& words, const std::filesystem::path& directory)
{
    // Single quotes keep bash from expanding a word and keep an empty one as an element. The list
    // must not be empty, as the last index is size() - 1, and no word may contain a single quote.
    std::string array;
    for (const std::string& w : words)
        array += " '" + w + "'";
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before bash reads it. For {"pindrel-cli", "fl"} COMP_CWORD is 1, the index of "fl".
    std::ofstream(directory / "complete.sh")
        << "source '" << kCompletion << "'\nCOMP_WORDS=(" << array << ")\nCOMP_CWORD=" << words.size() - 1
        << "\n_pindrel_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // The script and its output lie in the folder where file names are completed, so a file case
    // whose word also fits "complete.sh" would be offered them too.
    const std::string command = "cd '" + directory.string() + "' && bash complete.sh > complete.out 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {"bash failed"};
    Names names;
    std::istringstream lines(readText(directory / "complete.out"));
    // With nothing to offer, printf still prints one empty line. Skipping it gives the empty set
    // that NoFileForReset expects.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            names.insert(line);
    return names;
}

struct CompletionCase {
    const char* name;
    std::vector<std::string> words;
    Names offered;
};

class CliCompletion : public ::testing::TestWithParam<CompletionCase> {};

} // namespace

TEST(CliDocs, HelpManPageAndCompletionListTheSameCommandsAndOptions)
{
    TempDir dir;
    const std::string page = readText(kManPage);
    const std::string script = readText(kCompletion);
    ASSERT_FALSE(page.empty()) << kManPage;
    ASSERT_FALSE(script.empty()) << kCompletion;

    const CliRun help = runCli({"--help"}, dir.path());
    ASSERT_EQ(help.exitCode, 0);
    EXPECT_EQ(helpCommands(help.out), Names(kCommands.begin(), kCommands.end()));
    EXPECT_EQ(manCommands(page), helpCommands(help.out));
    EXPECT_EQ(completionWords(script, "local commands="), helpCommands(help.out));

    const Names globals = helpOptions(help.out, "Options");
    // Guards against an empty pass: had the parsing found no options in any of the three texts,
    // the comparisons below would hold between empty sets.
    EXPECT_TRUE(globals.contains("--wait") && globals.contains("--json") && globals.contains("--simulate"));
    EXPECT_EQ(manOptions(page, ".SH GLOBAL OPTIONS"), globals);
    EXPECT_EQ(completionWords(script, "local global_options="), globals);

    for (const std::string& command : kCommands) {
        const CliRun own = runCli({command, "--help"}, dir.path());
        ASSERT_EQ(own.exitCode, 0) << command;
        const Names options = helpOptions(own.out, "Options");
        EXPECT_TRUE(options.contains("--help")) << command;
        EXPECT_EQ(manOptions(page, ".SS \"" + command), options) << command;
        EXPECT_EQ(completionWords(script, "        " + command + ") options="), options) << command;
    }
    EXPECT_TRUE(completionWords(script, "        flash) options=").contains("--fast"));
}

// docs/cli.md's --json example is the object the tool gives for that run, and the page names
// every key of it.
TEST(CliDocs, TheJsonExampleIsTheToolsOwnObject)
{
    TempDir dir;
    const std::string docs = readText(kDocs);
    const auto at = docs.find("    {\"command\":\"flash\",\"device\":0,");
    ASSERT_NE(at, std::string::npos) << kDocs;
    const auto example = nlohmann::json::parse(docs.substr(at, docs.find('\n', at) - at));
    const CliRun r =
        runCli({"--json", "--sim-fault", "stuck@0x800", "flash", std::string(PINDREL_CLI_TEST_DATA) + "/program.hex"},
               dir.path());
    const auto real = nlohmann::json::parse(r.out);
    for (const auto& [key, value] : real.items()) {
        EXPECT_NE(docs.find("`" + key + "`"), std::string::npos) << key;
        // This value may differ between runs, so only its name in the page is checked.
        if (key != "seconds") {
            // A key the example lacks comes back as null and fails against a real value instead of
            // throwing.
            EXPECT_EQ(example.value(key, nlohmann::json()), value) << key;
        }
    }
    // Catches what the loop lets through: extra keys in the example, or a lacking one whose real
    // value is null.
    EXPECT_EQ(example.size(), real.size()) << example;
}

TEST_P(CliCompletion, OffersWhatTheCommandLineTakes)
{
    TempDir dir;
    // The file and the folder share their first letter, so "b" must offer both while "bl" leaves
    // only the file.
    std::ofstream(dir.file("blink.hex")) << "";
    std::filesystem::create_directory(dir.path() / "boards");
    EXPECT_EQ(complete(GetParam().words, dir.path()), GetParam().offered);
}

// SimulatedChip passes "=" as a word of its own because bash by default splits the command line
// there, so --simulate=2550 reaches the function as three words.
INSTANTIATE_TEST_SUITE_P(
    Words, CliCompletion,
    ::testing::Values(
        CompletionCase{"Commands", {"pindrel-cli", "fl"}, {"flash"}},
        CompletionCase{"CommandAfterGlobalOption", {"pindrel-cli", "--simulate", "re"}, {"read", "report", "reset"}},
        CompletionCase{"Target", {"pindrel-cli", "flash", "--target", ""}, {"2550", "2455"}},
        CompletionCase{"SimulatedChip", {"pindrel-cli", "--simulate", "=", ""}, {"2550", "2455"}},
        CompletionCase{"Timing", {"pindrel-cli", "--sim-timing", "r"}, {"realtime"}},
        CompletionCase{"CommandOption", {"pindrel-cli", "flash", "--f"}, {"--fast"}},
        CompletionCase{"FileArgument", {"pindrel-cli", "flash", "b"}, {"blink.hex", "boards"}},
        CompletionCase{"MemoryFile", {"pindrel-cli", "--sim-memory", "bl"}, {"blink.hex"}},
        CompletionCase{"NoFileForReset", {"pindrel-cli", "reset", "b"}, {}},
        CompletionCase{"StationOption", {"pindrel-cli", "station", "--serial-f"}, {"--serial-format"}},
        CompletionCase{"LedgerOptions", {"pindrel-cli", "station", "--led"}, {"--ledger", "--ledger-block"}},
        CompletionCase{"StationFile", {"pindrel-cli", "station", "b"}, {"blink.hex", "boards"}}),
    [](const auto& param) { return std::string(param.param.name); });

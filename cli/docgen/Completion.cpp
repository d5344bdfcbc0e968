#include <CLI/CLI.hpp>

#include <algorithm>

#include "cli/CliCommand.h"
#include "cli/CommandLineApp.h"
#include "cli/docgen/OptionDocs.h"

namespace pindrel::cli::docgen {

namespace {

std::string words(const std::vector<std::string>& list)
{
    std::string text;
    for (const std::string& w : list)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

std::vector<std::string> longNames(const std::vector<OptionDoc>& docs)
{
    std::vector<std::string> names;
    for (const OptionDoc& doc : docs)
        for (const std::string& name : doc.names)
            if (name.starts_with("--"))
                names.push_back(name);
    return names;
}

// The case branches that complete an option's value, by the option before the cursor.
std::string valueCases(const std::vector<OptionDoc>& docs)
{
    std::string text;
    std::vector<std::string> done; // --target belongs to several commands
    for (const OptionDoc& doc : docs) {
        if (doc.positional || !doc.takesValue())
            continue;
        std::string patterns;
        for (const std::string& name : doc.names)
            patterns += (patterns.empty() ? "" : "|") + name;
        if (std::find(done.begin(), done.end(), patterns) != done.end())
            continue;
        done.push_back(patterns);
        if (doc.takesFile())
            text += "        " + patterns + ") _pindrel_cli_files; return ;;\n";
        else if (!doc.values().empty())
            text += "        " + patterns + ") COMPREPLY=($(compgen -W \"" + words(doc.values()) +
                    "\" -- \"$cur\")); return ;;\n";
        else
            text += "        " + patterns + ") return ;;\n";
    }
    return text;
}

} // namespace

std::string bashCompletion()
{
    CliOptions options;
    CommandLineApp commandLine(options);
    const auto globals = optionDocs(commandLine.app());
    std::vector<OptionDoc> all = globals;

    std::vector<std::string> commandNames;
    std::string commandCases;
    for (const CliCommand* command : allCommands()) {
        commandNames.emplace_back(command->name());
        const auto docs = optionDocs(commandLine.commandApp(*command));
        bool file = false;
        for (const OptionDoc& doc : docs)
            file = file || (doc.positional && doc.takesFile());
        commandCases += "        " + std::string(command->name()) + ") options=\"" + words(longNames(docs)) +
                        "\"; file=" + (file ? "yes" : "no") + " ;;\n";
        all.insert(all.end(), docs.begin(), docs.end());
    }

    return "# bash completion for pindrel-cli\n"
           "# Made by pindrel-cli-docgen from the command list of pindrel-cli; do not edit.\n"
           "\n"
           "_pindrel_cli_files()\n"
           "{\n"
           "    compopt -o filenames 2>/dev/null\n"
           "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "}\n"
           "\n"
           "_pindrel_cli()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local commands=\"" +
           words(commandNames) +
           "\"\n"
           "    local global_options=\"" +
           words(longNames(globals)) +
           "\"\n"
           "\n"
           "    # \"=\" splits a word for bash: --simulate=2455 arrives as --simulate, =, 2455.\n"
           "    if [[ $cur == = ]]; then\n"
           "        cur=\n"
           "    elif [[ $prev == = ]]; then\n"
           "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
           "    elif [[ $prev == --simulate || $prev == --wait ]]; then\n"
           "        prev=\n"
           "    fi\n"
           "    case $prev in\n" +
           valueCases(all) +
           "    esac\n"
           "\n"
           "    local command= word\n"
           "    for word in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
           "        case \" $commands \" in *\" $word \"*) command=$word; break ;; esac\n"
           "    done\n"
           "    local options= file=no\n"
           "    case $command in\n" +
           commandCases +
           "        *) COMPREPLY=($(compgen -W \"$commands $global_options\" -- \"$cur\")); return ;;\n"
           "    esac\n"
           "    if [[ $cur == -* || $file == no ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options $global_options\" -- \"$cur\"))\n"
           "    else\n"
           "        _pindrel_cli_files\n"
           "    fi\n"
           "}\n"
           "complete -F _pindrel_cli pindrel-cli\n";
}

} // namespace pindrel::cli::docgen

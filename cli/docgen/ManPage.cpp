#include <CLI/CLI.hpp>

#include "cli/CliCommand.h"
#include "cli/CommandLineApp.h"
#include "cli/docgen/OptionDocs.h"
#include "device/sim/SimFaults.h"
#include "wire/Targets.h"

namespace pindrel::cli::docgen {

namespace {

// Roff: a backslash and a minus sign written as themselves, and no line starting with a dot.
std::string roff(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

std::string optionEntry(const OptionDoc& doc)
{
    std::string names;
    for (const std::string& name : doc.names)
        names += (names.empty() ? "" : ", ") + roff(name);
    std::string text = ".TP\n.B " + names;
    if (doc.takesValue())
        text += (doc.valueAfterEquals() ? "" : " ") + std::string("\\fI") + roff(doc.valueText) + "\\fR";
    return text + "\n" + roff(doc.help) + "\n";
}

} // namespace

std::string manPage()
{
    CliOptions options;
    CommandLineApp commandLine(options);
    CLI::App& app = commandLine.app();

    std::string page = "'\\\" t\n"
                       ".\\\" Made by pindrel-cli-docgen from the command list of pindrel-cli; do not edit.\n"
                       ".TH PINDREL-CLI 1 \"\" \"pindrel " PINDREL_VERSION "\" \"User Commands\"\n"
                       ".SH NAME\n"
                       "pindrel\\-cli \\- upload firmware into " +
                       targetPartList() +
                       " boards through their USB "
                       "bootloader\n"
                       ".SH SYNOPSIS\n"
                       ".B pindrel\\-cli\n"
                       "[\\fIglobal options\\fR] \\fICOMMAND\\fR [\\fIargs\\fR]\n"
                       ".SH DESCRIPTION\n" +
                       roff(app.get_description()) +
                       "\n.PP\n"
                       "It does from a shell what the window \\fBpindrel\\fR(1) does with its buttons and prints the "
                       "same log lines: the detection, the upload with read\\-back and completion mark, and the "
                       "reset. It also lists the attached boards, verifies and reads back program memory, and "
                       "flashes several boards at once. Global options may come before or after the command; any "
                       "\\fB\\-\\-sim\\-\\fR option implies \\fB\\-\\-simulate\\fR.\n"
                       ".SH COMMANDS\n";
    for (const CliCommand* command : allCommands()) {
        std::string heading = roff(std::string(command->name()));
        const auto docs = optionDocs(commandLine.commandApp(*command));
        for (const OptionDoc& doc : docs)
            if (doc.positional)
                heading += " \\fI" + roff(doc.names.front()) + "\\fR";
        page += ".SS \"" + heading + "\"\n" + roff(std::string(command->summary())) + ".\n";
        if (command->allApplies())
            page += "Takes \\fB\\-\\-all\\fR.\n";
        for (const OptionDoc& doc : docs)
            if (!doc.positional)
                page += optionEntry(doc);
    }
    page += ".SH GLOBAL OPTIONS\n";
    for (const OptionDoc& doc : optionDocs(app))
        page += optionEntry(doc);

    page += ".SH SIMULATOR FAULTS\n"
            "What \\fB\\-\\-sim\\-fault\\fR injects; N counts the exchanges of the run from 1.\n";
    for (const SimFaultRow& fault : kSimFaults)
        page += ".TP\n.B " + roff(simFaultSyntax(fault)) + "\n" + roff(std::string(fault.effect)) + ".\n";

    page += ".SH EXIT STATUS\n.TS\nl lx.\n";
    for (const ExitCodeMeaning& m : kExitCodeMeanings)
        page += roff(m.code) + "\tT{\n" + roff(m.meaning) + "\nT}\n";
    page += ".TE\n.SH EXAMPLES\n.nf\n";
    for (const CliCommand* command : allCommands())
        for (const std::string_view example : command->examples())
            page += "pindrel\\-cli " + roff(std::string(example)) + "\n";
    page += ".fi\n.SH SEE ALSO\n.BR pindrel (1)\n";
    return page;
}

} // namespace pindrel::cli::docgen

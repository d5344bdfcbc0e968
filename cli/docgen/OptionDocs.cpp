/*
 * Turns the options of a CLI11 app into plain records, from which both the man page and the
 * completion script are built. optionDocs copies names, value text and help; the methods then
 * judge an option by that text and, for a positional, by its name.
 */
#include "cli/docgen/OptionDocs.h"

#include <CLI/CLI.hpp>

namespace pindrel::cli::docgen {

std::vector<std::string> OptionDoc::values() const
{
    std::string text = valueText;
    // "[=2550|2455]" has 12 characters: skipping 2 and keeping 9 leaves "2550|2455".
    if (text.starts_with("[="))
        text = text.substr(2, text.size() - 3);
    // Without a bar the text is a placeholder such as SECONDS, not a choice to offer.
    if (text.find('|') == std::string::npos)
        return {};
    std::vector<std::string> result;
    for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
        end = text.find('|', start);
        // The last piece runs to the end of the text; start then passes size() and ends the loop.
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
    }
    return result;
}

bool OptionDoc::takesFile() const
{
    return valueText == "FILE" || (positional && !names.empty() && (names[0] == "FILE" || names[0] == "OUT"));
}

bool OptionDoc::valueAfterEquals() const
{
    return valueText.starts_with("[=");
}

std::vector<OptionDoc> optionDocs(const CLI::App& app)
{
    std::vector<OptionDoc> docs;
    for (const CLI::Option* option : app.get_options()) {
        OptionDoc doc;
        doc.positional = option->get_positional();
        if (doc.positional) {
            doc.names.push_back(option->get_name(true));
        } else {
            for (const std::string& s : option->get_snames())
                doc.names.push_back("-" + s);
            for (const std::string& l : option->get_lnames())
                doc.names.push_back("--" + l);
        }
        doc.valueText = option->get_option_text();
        // A flag expects no value, so its text stays empty and takesValue() is false.
        if (doc.valueText.empty() && option->get_expected_max() > 0 && !doc.positional)
            doc.valueText = option->get_type_name();
        doc.help = option->get_description();
        docs.push_back(doc);
    }
    return docs;
}

} // namespace pindrel::cli::docgen

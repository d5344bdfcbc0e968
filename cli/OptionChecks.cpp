/*
 * Supplies the checks that CLI11 runs on option values and the texts for their errors. A validator
 * returns an empty string to accept a value and a reason to refuse it; none of them changes the
 * text it is given. The target helpers work from kTargets, so the choices offered and the error
 * for an unknown name come from the same list.
 */
#include "cli/OptionChecks.h"

#include <charconv>
#include <sstream>
#include <stdexcept>

#include "cli/CommandLine.h"
#include "device/sim/SimFaults.h"
#include "device/sim/SimPlan.h"

namespace pindrel::cli {

std::string numberText(double value)
{
    std::ostringstream text;
    // Default stream formatting drops trailing zeros: 30.0 becomes "30", where std::to_string
    // would give "30.000000".
    text << value;
    return text.str();
}

std::string secondsReason(const std::string& text, double max)
{
    return "'" + text + "' is not a number of seconds from 0 to " + numberText(max);
}

CLI::Validator secondsValidator(double max)
{
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            return parseSeconds(text, max) ? std::string() : secondsReason(text, max);
        },
        "SECONDS");
}

CLI::Validator countValidator(std::size_t max)
{
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            std::size_t value = 0;
            // from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and
            // "-5" fail. It stops quietly at the first other character, which is why the end is
            // compared as well: "12x" parses as 12 but ends before the x. A number too large for
            // size_t comes back as an error.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max)
                return "'" + text + "' is not a whole number from 0 to " + std::to_string(max);
            return {};
        },
        "N");
}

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
    // The separator goes before each name but the first, so the text neither starts nor ends with
    // a bar.
    for (const std::string& name : targetNames())
        text += (text.empty() ? "" : "|") + name;
    return text;
}

const Target& targetNamed(std::string_view option, const std::string& name)
{
    if (const Target* target = findTarget(name))
        return *target;
    throw UsageError(std::string(option) + ": " + name + " is not one of " + targetChoice());
}

const CLI::Validator& simFaultValidator()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const CLI::Validator validator(
        [](std::string& text) -> std::string {
            try {
                // The parsed fault is dropped; what counts here is whether parsing throws. The
                // exception's text becomes the reason shown to the user.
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

const CLI::Validator& deviceValidator()
{
    static const CLI::Validator validator(
        [](std::string& text) -> std::string {
            const auto digits = [](std::string_view s) {
                return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
            };
            // Takes one port off the front for each dot: "1.4.2" checks 1, then 4, and the last
            // return checks 2. An empty piece, as in "1..2" or "1.", fails because digits refuses
            // empty text.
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
            // The colon is looked for before the dash, so "1:2-3" is split at the colon and
            // refused, as "2-3" is not all digits. "1-4.2" gives bus 1 and ports 4.2; a text with
            // neither mark must be all digits.
            if (colon != std::string_view::npos)
                ok = digits(view.substr(0, colon)) && digits(view.substr(colon + 1));
            else if (dash != std::string_view::npos)
                ok = digits(view.substr(0, dash)) && ports(view.substr(dash + 1));
            return ok ? std::string() : "'" + text + "' is neither an index, BUS:ADDRESS nor BUS-PORT";
        },
        "SEL");
    return validator;
}

} // namespace pindrel::cli

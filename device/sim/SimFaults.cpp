/*
 * Turns the text of a simulated fault into a SimFault, with the kSimFaults rows deciding what is
 * accepted. An optional board suffix is cut off first, then the name selects a row, and the row's
 * argument says whether the number after the @ is an address or an exchange. Parsing knows nothing
 * of the chip's size, so simFaultMisfit checks an address against it separately.
 */
#include "device/sim/SimFaults.h"

#include <charconv>
#include <stdexcept>

#include "report/HexText.h"

namespace pindrel {

namespace {

// Must match the argument text in the table: a row with another non-empty argument has its number
// read as an exchange.
constexpr std::string_view kAddress = "ADDR";

std::uint32_t parseNumber(std::string_view digits, std::string_view text)
{
    int base = 10;
    // A bare "0x" stays decimal and fails below, because the parse stops at the x. "0x7FF" gives
    // 2047, while "010" is decimal 10.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The end must be reached, so "5x" is refused, and so is a number beyond 32 bits.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        throw std::invalid_argument("bad number in sim fault '" + std::string(text) + "'");
    return value;
}

} // namespace

std::string simFaultSyntax(const SimFaultRow& row)
{
    return row.argument.empty() ? std::string(row.name) : std::string(row.name) + "@" + std::string(row.argument);
}

std::string simFaultSyntaxList(std::string_view lastJoin)
{
    std::string text;
    for (std::size_t i = 0; i < kSimFaults.size(); ++i) {
        if (i > 0)
            text += i + 1 == kSimFaults.size() ? std::string(lastJoin) : ", ";
        text += simFaultSyntax(kSimFaults[i]);
    }
    return text;
}

bool isSimBoardName(std::string_view name)
{
    constexpr std::string_view kBus = "1-";
    if (!name.starts_with(kBus) || name.size() == kBus.size())
        return false;
    const std::string_view port = name.substr(kBus.size());
    return port.find_first_not_of("0123456789") == std::string_view::npos && port.front() != '0';
}

SimFault parseSimFault(std::string_view text)
{
    // The recursive call gets the text before the first colon, so it goes one level deep at most:
    // "unplug@40:1-2" parses "unplug@40", then sets the board to "1-2".
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view board = text.substr(colon + 1);
        if (!isSimBoardName(board))
            throw std::invalid_argument("sim fault '" + std::string(text) + "': '" + std::string(board) +
                                        "' is not a simulated board (1-1, 1-2, ...)");
        SimFault fault = parseSimFault(text.substr(0, colon));
        fault.board = board;
        return fault;
    }
    const auto at = text.find('@');
    const std::string_view name = text.substr(0, at);
    for (const SimFaultRow& f : kSimFaults) {
        if (name != f.name)
            continue;
        if (f.argument.empty()) {
            // Leaves the loop for the error at the end, so "bad-version@3" is reported as unknown.
            if (at != std::string_view::npos)
                break;
            return SimFault{f.kind, 0, 0};
        }
        if (at == std::string_view::npos)
            throw std::invalid_argument("sim fault '" + std::string(text) + "' needs @" + std::string(f.argument));
        const std::uint32_t number = parseNumber(text.substr(at + 1), text);
        if (f.argument == kAddress)
            return SimFault{f.kind, 0, number};
        if (number == 0)
            throw std::invalid_argument("sim fault '" + std::string(text) + "': exchanges count from 1");
        // The value comes from the row, not the text: "long-read@3" gives exchange 3 and value 61.
        return SimFault{f.kind, number, f.value};
    }
    throw std::invalid_argument("unknown sim fault '" + std::string(text) + "' (use " + simFaultSyntaxList(" or ") +
                                ")");
}

std::string simFaultMisfit(const SimFault& fault, std::uint32_t flashSize)
{
    for (const SimFaultRow& f : kSimFaults)
        if (f.kind == fault.kind && f.argument == kAddress && fault.value >= flashSize)
            return simFaultSyntax(f) + ": " + hexText(fault.value, 4) +
                   " is not in the simulated chip's program memory, 0x0000 to " + hexText(flashSize - 1, 4);
    return {};
}

} // namespace pindrel

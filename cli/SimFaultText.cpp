/*
 * Turns the text of one simulated fault into a SimFault. The part before the @ is looked up in a
 * table, whose entry decides whether the number after it is an address or an exchange count. Text
 * that does not fit ends in std::invalid_argument quoting the whole value.
 */
#include "cli/SimFaultText.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <string>

namespace pindrel::cli {

namespace {

// A read reply that announces more data bytes than a 65-byte packet can carry.
constexpr std::uint32_t kLongReadAnnounce = 61;

struct FaultName {
    std::string_view name;
    SimFault::Kind kind;
    bool takesAddress;
};

// bad-version is not in this table because it takes no number; parseSimFault matches it first, as
// a whole.
constexpr std::array kExchangeFaults{
    FaultName{"unplug", SimFault::Kind::Unplug, false},      FaultName{"short-read", SimFault::Kind::ShortRead, false},
    FaultName{"timeout", SimFault::Kind::Timeout, false},    FaultName{"write-fail", SimFault::Kind::WriteFail, false},
    FaultName{"long-read", SimFault::Kind::Announce, false}, FaultName{"stuck", SimFault::Kind::StuckByte, true},
};

std::uint32_t parseNumber(std::string_view digits, std::string_view text)
{
    int base = 10;
    // A bare "0x" is too short for the prefix rule, is read as decimal and fails at the x. "0x1F"
    // loses its prefix and gives 31.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        throw std::invalid_argument("bad number in sim fault '" + std::string(text) + "'");
    return value;
}

} // namespace

SimFault parseSimFault(std::string_view text)
{
    if (text == "bad-version")
        return SimFault{SimFault::Kind::BadVersion, 0, 0};

    const auto at = text.find('@');
    // Without an @, at is npos and substr returns the whole text. A bare "timeout" therefore still
    // finds its entry and gets the message about the missing @N, not the one for an unknown fault.
    const std::string_view name = text.substr(0, at);
    for (const FaultName& f : kExchangeFaults) {
        if (name != f.name)
            continue;
        if (at == std::string_view::npos)
            throw std::invalid_argument("sim fault '" + std::string(text) + "' needs @" +
                                        (f.takesAddress ? "ADDR" : "N"));
        const std::uint32_t number = parseNumber(text.substr(at + 1), text);
        // An address may be 0, so this return comes before the check for zero: "stuck@0x10" gives
        // exchange 0 and value 16.
        if (f.takesAddress)
            return SimFault{f.kind, 0, number};
        if (number == 0)
            throw std::invalid_argument("sim fault '" + std::string(text) + "': exchanges count from 1");
        // "timeout@3" becomes exchange 3 with value 0; "long-read@2" becomes exchange 2 with value
        // 61, the announced length.
        return SimFault{f.kind, number, f.kind == SimFault::Kind::Announce ? kLongReadAnnounce : 0};
    }
    throw std::invalid_argument("unknown sim fault '" + std::string(text) +
                                "' (use unplug@N, short-read@N, timeout@N, write-fail@N, long-read@N, "
                                "stuck@ADDR or bad-version)");
}

} // namespace pindrel::cli

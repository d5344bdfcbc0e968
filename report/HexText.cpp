/*
 * Takes digits from the low end and puts each in front, padding with zeros: hexText(0x800, 4)
 * gives "0x0800".
 */
#include "report/HexText.h"

namespace pindrel {

std::string hexText(std::uint64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int written = 0; written < digits || value != 0; ++written) {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    }
    return "0x" + text;
}

} // namespace pindrel

/*
 * Turns serial numbers into the bytes stored in program memory and back, and checks that an image
 * has room for them. A format parsed from text drives both directions: encodeSerial refuses a
 * number that does not fit, and decodeSerial accepts only bytes that encodeSerial would produce
 * again. serialPlacementProblem has to approve an address before patchSerial writes there, since
 * the latter checks nothing.
 */
#include "protocol/SerialNumber.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "image/Pic.h"
#include "protocol/Upload.h"
#include "report/HexText.h"
#include "wire/Targets.h"

namespace pindrel {

std::string SerialFormat::text() const
{
    switch (kind) {
    case Kind::U16Le:
        return "u16le";
    case Kind::U32Le:
        return "u32le";
    case Kind::Ascii:
        break;
    }
    return "ascii:" + std::to_string(width);
}

SerialFormat parseSerialFormat(std::string_view text)
{
    if (text == "u16le")
        return {SerialFormat::Kind::U16Le, 2};
    if (text == "u32le")
        return {SerialFormat::Kind::U32Le, 4};
    constexpr std::string_view kAscii = "ascii:";
    if (text.starts_with(kAscii)) {
        const std::string_view digits = text.substr(kAscii.size());
        std::size_t width = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
        // from_chars takes no sign or leading space and stops at the first non-digit, so comparing
        // end with the end of the text refuses "ascii:8x". A number too large for size_t comes
        // back as an error.
        if (!digits.empty() && error == std::errc{} && end == digits.data() + digits.size() && width >= 1 &&
            width <= kMaxAsciiSerialWidth)
            return {SerialFormat::Kind::Ascii, width};
    }
    throw std::invalid_argument("'" + std::string(text) + "' is not a serial format (u16le, u32le or ascii:WIDTH, " +
                                "WIDTH 1 to " + std::to_string(kMaxAsciiSerialWidth) + ")");
}

std::optional<std::vector<std::uint8_t>> encodeSerial(const SerialFormat& format, std::uint64_t number)
{
    std::vector<std::uint8_t> bytes;
    switch (format.kind) {
    case SerialFormat::Kind::U16Le:
    case SerialFormat::Kind::U32Le: {
        const std::uint64_t limit = format.kind == SerialFormat::Kind::U16Le
                                        ? std::numeric_limits<std::uint16_t>::max()
                                        : std::numeric_limits<std::uint32_t>::max();
        if (number > limit)
            return std::nullopt;
        // Low byte first: 0x1234 as u16le becomes 0x34, 0x12. The width is taken from the format,
        // so it must match the kind, as parseSerialFormat sets it.
        for (std::size_t i = 0; i < format.width; ++i)
            bytes.push_back(static_cast<std::uint8_t>((number >> (8 * i)) & 0xFF));
        return bytes;
    }
    case SerialFormat::Kind::Ascii: {
        const std::string digits = std::to_string(number);
        if (digits.size() > format.width)
            return std::nullopt;
        // The size test above keeps this unsigned subtraction from wrapping. With width 8, the
        // number 42 gives six zeros and then "42".
        bytes.assign(format.width - digits.size(), '0');
        bytes.insert(bytes.end(), digits.begin(), digits.end());
        return bytes;
    }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> decodeSerial(const SerialFormat& format, const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() != format.width)
        return std::nullopt;
    std::uint64_t number = 0;
    if (format.kind == SerialFormat::Kind::Ascii) {
        for (const std::uint8_t b : bytes) {
            // The limit is tested before multiplying, so number never wraps. After
            // 1844674407370955161 a final 5 still gives the largest 64-bit value, while a 6 is
            // refused.
            if (b < '0' || b > '9' || number > (std::numeric_limits<std::uint64_t>::max() - (b - '0')) / 10)
                return std::nullopt;
            number = number * 10 + (b - '0');
        }
    } else {
        // Starts at the last byte because it is the most significant: 0x34, 0x12 gives 0x12, then
        // 0x1234. The test on i-- ends the loop after index 0 without an unsigned index going
        // wrong.
        for (std::size_t i = bytes.size(); i-- > 0;)
            number = (number << 8) | bytes[i];
    }
    // Only what this format writes: a blank word (0xFFFF) is no number that was handed out.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return std::nullopt;
    // Catches a value above the kind's limit, which can arise when width is larger than the kind
    // needs.
    if (encodeSerial(format, number) != bytes)
        return std::nullopt;
    return number;
}

std::string serialPlacementProblem(const TPIC& image, const Target& target, std::uint32_t address,
                                   const SerialFormat& format)
{
    const auto end = static_cast<std::uint64_t>(UploadEnd(target));
    // Computed in 64 bits so that an address near the top of the 32-bit range cannot wrap and
    // appear to lie inside. Four bytes at 0xFFFFFFFF give 0x100000002, which is past any end.
    const std::uint64_t last = static_cast<std::uint64_t>(address) + format.width - 1;
    if (address < static_cast<std::uint32_t>(UploadStart) || last > end)
        return "the serial's " + std::to_string(format.width) + " bytes at " + hexText(address, 4) + " must lie in " +
               hexText(static_cast<std::uint32_t>(UploadStart), 4) + ".." +
               hexText(static_cast<std::uint32_t>(end), 4) + ", the program memory the upload writes for " +
               std::string(target.label);
    // The range test above must come first, because it bounds the index into Flash. Cells the file
    // states as 0xFF pass as blank, and the first cell that does not is the one named.
    for (std::uint64_t a = address; a <= last; ++a) {
        const std::int32_t cell = image.Flash[static_cast<std::size_t>(a)];
        if (cell != kFlashBlank && flashByte(cell) != 0xFF)
            return "the file holds " + hexText(flashByte(cell), 2) + " at " +
                   hexText(static_cast<std::uint32_t>(a), 4) +
                   ", where the serial goes: its cells must be blank (0xFF)";
    }
    return {};
}

// Overwrites cells without checking range or content, so the address must have passed
// serialPlacementProblem for the same width.
void patchSerial(TPIC& image, std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        image.Flash[address + i] = bytes[i];
}

} // namespace pindrel

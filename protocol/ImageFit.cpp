/*
 * Checks a loaded image against a chip's program memory before anything is sent, and logs which of
 * its data the upload leaves out. refuseUnfitImage compares the highest real program byte with the
 * target's last address, then looks for at least one such byte in the range the upload writes; it
 * fills the result and logs only when it refuses. The note functions refuse nothing: noteUnwritten
 * reports data below UploadStart and hands the rest to noteOtherRegions, whose caller supplies the
 * end of the sentence.
 */
#include "protocol/ImageFit.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "image/Pic.h"
#include "image/Regions.h"
#include "protocol/Upload.h"
#include "report/HexText.h"
#include "report/Log.h"
#include "wire/Targets.h"

namespace pindrel::upload {

namespace {

// 0xFF is what an erased chip holds: padding of that value is no program.
bool isProgramByte(std::int32_t cell)
{
    return cell != kFlashBlank && flashByte(cell) != 0xFF;
}

// A non-negative programBeyondWindow answers at once; otherwise the scan runs down from the top,
// so its first hit is the highest address. The signed index lets the loop end at -1, which is also
// where it starts for an empty Flash.
std::optional<std::int64_t> highestProgramData(const TPIC& image)
{
    if (image.programBeyondWindow >= 0)
        return image.programBeyondWindow;
    for (std::int32_t a = static_cast<std::int32_t>(image.Flash.size()) - 1; a >= 0; --a)
        if (isProgramByte(image.Flash[static_cast<std::size_t>(a)]))
            return a;
    return std::nullopt;
}

// The loader has said "code don't fits into FLASH" for this image when any cell past
// FlashLimit was in the file; the line is not repeated.
bool loaderWarnedTooLarge(const TPIC& image)
{
    for (std::size_t a = FlashLimit + 1; a < image.Flash.size(); ++a)
        if (image.Flash[a] != kFlashBlank)
            return true;
    return false;
}

// The regions other than program memory, as the log names them.
constexpr std::pair<std::string_view, std::string_view> kOtherRegions[] = {
    {"Id", "ID"}, {"Config", "configuration"}, {"Eeprom", "EEPROM"}};

} // namespace

bool refuseUnfitImage(Log& log, const TPIC& image, const Target& target, UploadResult& result)
{
    const std::int32_t end = UploadEnd(target);
    const auto highest = highestProgramData(image);
    // The end address is inclusive, so a byte exactly at end still fits.
    if (highest && *highest > end) {
        result.status = UploadResult::Status::TooLarge;
        result.failure = "the file holds program data up to " + hexText(static_cast<std::uint64_t>(*highest), 4) +
                         ", but " + std::string(target.label) + " ends at " +
                         hexText(static_cast<std::uint32_t>(end), 4) + "; nothing was sent";
        if (!loaderWarnedTooLarge(image))
            log.LogError("code don't fits into FLASH");
        log.LogError(result.failure);
        return true;
    }
    // A file whose only program byte is at 0x7FF passes the size test but has nothing from 0x800
    // on, so it is refused here. Flash is indexed without a size check and must reach the target's
    // end.
    for (std::int32_t a = UploadStart; a <= end; ++a)
        if (isProgramByte(image.Flash[static_cast<std::size_t>(a)]))
            return false;
    result.status = UploadResult::Status::NoProgramData;
    result.failure = "the file holds no program data between " + hexText(UploadStart, 4) + " and " +
                     hexText(static_cast<std::uint32_t>(end), 4) + "; nothing was sent";
    log.LogError(result.failure);
    return true;
}

bool hasDataBelowUploadStart(const TPIC& image)
{
    // A 0xFF that the file states counts as data here, unlike in isProgramByte.
    for (std::int32_t a = 0; a < UploadStart; ++a)
        if (image.Flash[static_cast<std::size_t>(a)] != kFlashBlank)
            return true;
    return false;
}

void noteUnwritten(Log& log, const TPIC& image)
{
    if (hasDataBelowUploadStart(image))
        log.LogError("the file holds program data below " + hexText(UploadStart, 4) +
                     "; that memory belongs to the bootloader and is not written");
    noteOtherRegions(log, image, "is not written; the upload writes program memory only");
}

void noteOtherRegions(Log& log, const TPIC& image, std::string_view notDone)
{
    for (const RegionRanges& region : findRegionRanges(image)) {
        const auto* other = std::find_if(std::begin(kOtherRegions), std::end(kOtherRegions),
                                         [&](const auto& row) { return row.first == region.name; });
        if (other == std::end(kOtherRegions))
            continue;
        // Ranges are summed per region, so ranges of 3 and 1 bytes give a single line saying 4
        // bytes.
        std::size_t bytes = 0;
        for (const AddressRange& range : region.ranges)
            bytes += range.size();
        if (bytes > 0)
            log.LogError("the file's " + std::string(other->second) + " data (" + std::to_string(bytes) + " byte" +
                         (bytes == 1 ? "" : "s") + ") " + std::string(notDone));
    }
}

} // namespace pindrel::upload

#include "protocol/Upload.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "image/HexLoader.h"
#include "image/Regions.h"
#include "protocol/UploadSteps.h"
#include "report/Error.h"
#include "report/Frontend.h"
#include "report/Log.h"
#include "wire/Targets.h"

namespace pindrel {

using namespace upload;

namespace {

// 0xFF is what an erased chip holds: padding of that value is no program.
bool isProgramByte(std::int32_t cell)
{
    return cell != kFlashBlank && flashByte(cell) != 0xFF;
}

std::optional<std::int64_t> highestProgramData(const TPIC& image)
{
    if (image.programBeyondWindow >= 0)
        return image.programBeyondWindow;
    for (std::int32_t a = static_cast<std::int32_t>(image.Flash.size()) - 1; a >= 0; --a)
        if (isProgramByte(image.Flash[static_cast<std::size_t>(a)]))
            return a;
    return std::nullopt;
}

bool hasDataBelowUploadStart(const TPIC& image)
{
    for (std::int32_t a = 0; a < UploadStart; ++a)
        if (image.Flash[static_cast<std::size_t>(a)] != kFlashBlank)
            return true;
    return false;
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

// Before anything is sent: a program that does not fit would be flashed cut off and still
// verify, and a file with no program would erase the board and mark it as programmed.
bool refuseUnfitImage(Log& log, const TPIC& image, int targetIndex, UploadResult& result)
{
    const std::int32_t end = UploadEnd(targetIndex);
    const auto highest = highestProgramData(image);
    if (highest && *highest > end) {
        result.status = UploadResult::Status::TooLarge;
        result.failure = "the file holds program data up to " + hex(static_cast<std::int32_t>(*highest)) + ", but " +
                         targetName(targetIndex) + " ends at " + hex(end) + "; nothing was sent";
        if (!loaderWarnedTooLarge(image))
            log.LogError("code don't fits into FLASH");
        log.LogError(result.failure);
        return true;
    }
    for (std::int32_t a = UploadStart; a <= end; ++a)
        if (isProgramByte(image.Flash[static_cast<std::size_t>(a)]))
            return false;
    result.status = UploadResult::Status::NoProgramData;
    result.failure =
        "the file holds no program data between " + hex(UploadStart) + " and " + hex(end) + "; nothing was sent";
    log.LogError(result.failure);
    return true;
}

// The regions other than program memory, as the log names them.
constexpr std::pair<std::string_view, std::string_view> kOtherRegions[] = {
    {"Id", "ID"}, {"Config", "configuration"}, {"Eeprom", "EEPROM"}};

// Upload and compare cover program memory only: whatever else the file holds is named, one
// line per region, with what is not done to it.
void noteOtherRegions(Log& log, const TPIC& image, std::string_view notDone)
{
    for (const RegionRanges& region : findRegionRanges(image)) {
        const auto* other = std::find_if(std::begin(kOtherRegions), std::end(kOtherRegions),
                                         [&](const auto& row) { return row.first == region.name; });
        if (other == std::end(kOtherRegions))
            continue;
        std::size_t bytes = 0;
        for (const AddressRange& range : region.ranges)
            bytes += range.size();
        if (bytes > 0)
            log.LogError("the file's " + std::string(other->second) + " data (" + std::to_string(bytes) + " byte" +
                         (bytes == 1 ? "" : "s") + ") " + std::string(notDone));
    }
}

// The read-back: every chunk of 0x800..end is read and compared with the image. Returns
// false when an exchange failed (result already filled in).
bool comparePass(DeviceLink& link, const TPIC& image, std::int32_t end, Gauge& gauge, UploadResult& result)
{
    Exchanger exchanger(link);
    gauge.setProgress(0, UploadStart);
    gauge.setGaugeColor(kGaugeGreen);
    for (std::int32_t address = UploadStart; address < end; address += kChunkSize) {
        gauge.setProgress(progressOf(address, end), address);
        if (!readChunk(link, exchanger, address, "reading back the chunk")) {
            stopOnFailure(link.log(), gauge, exchanger, result);
            return false;
        }
        compareChunk(link, image, address, &result, &gauge);
    }
    gauge.setGaugeVisible(false);
    link.log().add("");
    return true;
}

} // namespace

std::int32_t UploadEnd(int targetIndex)
{
    return targetAt(targetIndex).uploadEnd;
}

std::string targetName(int targetIndex)
{
    return std::string(targetAt(targetIndex).label);
}

UploadResult Button45Click(UploadSession& session)
{
    Log& log = session.link.log();
    log.add("");
    const FileDialogSetup setup{"load HEX-File", "*.hex", "*.hex", false};
    if (auto chosen = session.fileChooser.chooseFile(setup))
        session.loader.HexFileName = *chosen;

    if (!LoadUploadFile(session.loader, log, session.status))
        return {};
    return FlashImage(session.link, session.loader.image(), session.targetIndex, session.gauge, session.options);
}

bool LoadUploadFile(HexLoader& loader, Log& log, StatusBar& status)
{
    const std::string name = fileNamePart(loader.HexFileName);
    status.setPanelText(0, name);
    log.add("HEX-file-name : " + name);
    loader.LoadFile();
    return loader.FileLoaded;
}

UploadResult FlashImage(DeviceLink& link, const TPIC& image, int targetIndex, Gauge& gauge,
                        const UploadOptions& options)
{
    Log& log = link.log();
    UploadResult result;
    if (refuseUnfitImage(log, image, targetIndex, result))
        return result;

    log.add("");
    log.add("hex-File selected");
    log.add("start to flash the control PIC");
    if (hasDataBelowUploadStart(image))
        log.LogError("the file holds program data below " + hex(UploadStart) +
                     "; that memory belongs to the bootloader and is not written");
    noteOtherRegions(log, image, "is not written; the upload writes program memory only");

    const std::int32_t end = UploadEnd(targetIndex);
    if (options.fast) {
        fastFlash(link, image, end, gauge, result);
        return result;
    }

    Exchanger exchanger(link);
    if (!clearMark(link, exchanger)) {
        stopOnFailure(log, gauge, exchanger, result);
        return result;
    }
    gauge.setGaugeColor(kGaugeBlue);
    gauge.setGaugeVisible(true);
    gauge.setProgress(0, UploadStart);
    for (std::int32_t address = UploadStart; address < end; address += static_cast<std::int32_t>(kBlockSize)) {
        gauge.setProgress(progressOf(address, end), address);
        if (!writeBlock(link, exchanger, image, address, false)) {
            stopOnFailure(log, gauge, exchanger, result);
            return result;
        }
    }

    log.add("");
    log.add("check for correctnes");
    if (comparePass(link, image, end, gauge, result))
        finish(link, result);
    return result;
}

UploadResult VerifyImage(DeviceLink& link, const TPIC& image, int targetIndex, Gauge& gauge)
{
    Log& log = link.log();
    UploadResult result;
    if (refuseUnfitImage(log, image, targetIndex, result))
        return result;

    noteOtherRegions(log, image, "is not compared; the read-back covers program memory only");
    log.add("");
    log.add("check for correctnes");
    gauge.setGaugeVisible(true);
    if (!comparePass(link, image, UploadEnd(targetIndex), gauge, result))
        return result;
    result.status = result.differenceCount == 0 ? UploadResult::Status::Ok : UploadResult::Status::FlashError;
    log.add(result.ok() ? "OK" : "Flash-Error");
    return result;
}

std::vector<std::uint8_t> ReadProgramMemory(DeviceLink& link, int targetIndex, Gauge& gauge)
{
    const std::int32_t end = UploadEnd(targetIndex);
    std::vector<std::uint8_t> memory;
    memory.reserve(static_cast<std::size_t>(end + 1 - UploadStart));
    Exchanger exchanger(link);
    gauge.setGaugeColor(kGaugeGreen);
    gauge.setGaugeVisible(true);
    for (std::int32_t address = UploadStart; address < end; address += kChunkSize) {
        gauge.setProgress(progressOf(address, end), address);
        const bool ok = readChunk(link, exchanger, address, "reading the chunk");
        const std::uint8_t announced = link.ReceiveBuffer[kLengthByte];
        if (!ok || announced != kChunkSize) {
            gauge.setGaugeVisible(false);
            throw TransferError(ok ? "reading the chunk at " + hex(address) + " failed: the reply announced " +
                                         std::to_string(announced) + " data bytes instead of 16"
                                   : exchanger.failure());
        }
        memory.insert(memory.end(), link.ReceiveBuffer.begin() + kDataByte,
                      link.ReceiveBuffer.begin() + kDataByte + kChunkSize);
    }
    gauge.setGaugeVisible(false);
    return memory;
}

} // namespace pindrel

#include "protocol/Upload.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "device/DeviceLink.h"
#include "image/HexLoader.h"
#include "image/Pic.h"
#include "protocol/Commands.h"
#include "report/Error.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel {

namespace {

std::string hex(std::int32_t value, int digits = 4)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

int progressOf(std::int32_t address, std::int32_t end)
{
    return static_cast<int>(std::lround(static_cast<double>(address) / end * 100.0));
}

// Why an exchange did not bring back exactly the expected reply, in words.
std::string describeFailure(std::int32_t result, const DeviceLink& link)
{
    std::string text;
    switch (result) {
    case kResultNoPipe:
        text = "the device could not be opened (unplugged?)";
        break;
    case kResultShort:
        text = "the reply was shorter than expected";
        break;
    default:
        text = "the transfer failed";
        break;
    }
    if (link.lastPipeError() != 0)
        text += ", error code " + std::to_string(link.lastPipeError());
    return text;
}

// One exchange whose failure ends the whole operation: a later step must never work on
// bytes an earlier exchange left in ReceiveBuffer.
class Exchanger {
public:
    explicit Exchanger(DeviceLink& link) : m_link(link) {}

    bool send(std::uint8_t sendLength, std::uint8_t receiveLength, const char* what, std::int32_t address)
    {
        const std::int32_t result = m_link.TransferPacket(sendLength, receiveLength);
        if (result == kResultOk)
            return true;
        m_failure = std::string(what) + " at " + hex(address) + " failed: " + describeFailure(result, m_link);
        return false;
    }

    const std::string& failure() const { return m_failure; }

private:
    DeviceLink& m_link;
    std::string m_failure;
};

void fillRequest(Packet& buffer, std::uint8_t command, std::uint8_t length, std::int32_t address)
{
    buffer[kCommandByte] = command;
    buffer[kLengthByte] = length;
    setRequestAddress(buffer, address);
}

std::optional<std::int32_t> highestFlashData(const TPIC& image)
{
    for (std::int32_t a = static_cast<std::int32_t>(image.Flash.size()) - 1; a >= 0; --a)
        if (image.Flash[static_cast<std::size_t>(a)] != kFlashBlank)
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

// A program that does not fit would be flashed cut off and still verify: refuse it before
// anything is sent.
bool refuseIfTooLarge(Log& log, const TPIC& image, int targetIndex, UploadResult& result)
{
    const auto highest = highestFlashData(image);
    const std::int32_t end = UploadEnd(targetIndex);
    if (!highest || *highest <= end)
        return false;
    result.status = UploadResult::Status::TooLarge;
    result.failure = std::string("the file holds program data up to ") + hex(*highest) + ", but " +
                     targetName(targetIndex) + " ends at " + hex(end) + "; nothing was sent";
    log.LogError("code don't fits into FLASH");
    log.LogError(result.failure);
    return true;
}

void stopOnFailure(Log& log, Gauge& gauge, const Exchanger& exchanger, UploadResult& result)
{
    gauge.setGaugeVisible(false);
    result.status = UploadResult::Status::TransferFailed;
    result.failure = exchanger.failure();
    log.add("");
    log.LogError("upload stopped: " + result.failure + "; the completion mark was not written");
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
        fillRequest(link.SendBuffer, CmdReadFlash, kChunkSize, address);
        if (!exchanger.send(kHeaderSize, kHeaderSize + kChunkSize, "reading back the chunk", address)) {
            stopOnFailure(link.log(), gauge, exchanger, result);
            return false;
        }
        auto noteDifference = [&](const Difference& d) {
            if (result.differenceCount == 0)
                gauge.setGaugeColor(kGaugeRed);
            ++result.differenceCount;
            if (result.differences.size() < kMaxReportedDifferences)
                result.differences.push_back(d);
        };
        const std::uint8_t announced = link.ReceiveBuffer[kLengthByte];
        // Only a reply that carries exactly one chunk can be compared; anything else is a
        // difference in itself and never read past the buffer.
        if (announced != kChunkSize) {
            noteDifference({address, flashByte(image.Flash[static_cast<std::size_t>(address)]), 0, announced});
            continue;
        }
        for (std::int32_t j = 0; j < kChunkSize; ++j) {
            const std::uint8_t expected = flashByte(image.Flash[static_cast<std::size_t>(address + j)]);
            const std::uint8_t found = link.ReceiveBuffer[kDataByte + static_cast<std::size_t>(j)];
            if (found != expected)
                noteDifference({address + j, expected, found, announced});
        }
    }
    return true;
}

} // namespace

std::int32_t UploadEnd(int targetIndex) { return targetIndex == 1 ? kUploadEnd2455 : kUploadEnd2550; }

const char* targetName(int targetIndex) { return targetIndex == 1 ? "PIC18F2455 / 4455" : "PIC18F2550 / 4555"; }

UploadResult Button45Click(UploadSession& session)
{
    Log& log = session.link.log();
    log.add("");
    const FileDialogSetup setup{"load HEX-File", "*.hex", "*.hex", false};
    if (auto chosen = session.fileChooser.chooseFile(setup))
        session.loader.HexFileName = *chosen;

    const std::string name = fileNamePart(session.loader.HexFileName);
    session.status.setPanelText(0, name);
    log.add("HEX-file-name : " + name);

    session.loader.LoadFile();
    if (!session.loader.FileLoaded)
        return {};
    return FlashImage(session.link, session.loader.image(), session.targetIndex, session.gauge, session.options);
}

UploadResult FlashImage(DeviceLink& link, const TPIC& image, int targetIndex, Gauge& gauge,
                        const UploadOptions& /*options*/)
{
    Log& log = link.log();
    UploadResult result;
    if (refuseIfTooLarge(log, image, targetIndex, result))
        return result;

    log.add("");
    log.add("hex-File selected");
    log.add("start to flash the control PIC");
    if (hasDataBelowUploadStart(image))
        log.LogError("the file holds program data below " + hex(UploadStart) +
                     "; that memory belongs to the bootloader and is not written");

    const std::int32_t end = UploadEnd(targetIndex);
    Exchanger exchanger(link);
    gauge.setGaugeColor(kGaugeBlue);
    gauge.setGaugeVisible(true);
    gauge.setProgress(0, UploadStart);
    for (std::int32_t address = UploadStart; address < end;) {
        gauge.setProgress(progressOf(address, end), address);
        fillRequest(link.SendBuffer, CmdEraseFlash, 1, address);
        if (!exchanger.send(kHeaderSize, 1, "erasing the block", address)) {
            stopOnFailure(log, gauge, exchanger, result);
            return result;
        }
        for (std::uint32_t chunk = 0; chunk < kBlockSize / kChunkSize; ++chunk, address += kChunkSize) {
            fillRequest(link.SendBuffer, CmdWriteFlash, kChunkSize, address);
            for (std::int32_t j = 0; j < kChunkSize; ++j)
                link.SendBuffer[kDataByte + static_cast<std::size_t>(j)] =
                    flashByte(image.Flash[static_cast<std::size_t>(address + j)]);
            if (!exchanger.send(kHeaderSize + kChunkSize, 1, "writing the chunk", address)) {
                stopOnFailure(log, gauge, exchanger, result);
                return result;
            }
        }
    }

    log.add("");
    log.add("check for correctnes");
    if (!comparePass(link, image, end, gauge, result))
        return result;
    gauge.setGaugeVisible(false);
    log.add("");

    if (result.differenceCount != 0) {
        result.status = UploadResult::Status::FlashError;
        log.add("Flash-Error");
        return result;
    }

    // The completion mark: two zero bytes at the top of the data EEPROM.
    fillRequest(link.SendBuffer, CmdWriteEeprom, 2, kEepromMarkAddress);
    link.SendBuffer[kDataByte] = 0;
    link.SendBuffer[kDataByte + 1] = 0;
    if (!exchanger.send(kHeaderSize + 2, 1, "writing the completion mark", kEepromMarkAddress)) {
        result.status = UploadResult::Status::TransferFailed;
        result.failure = exchanger.failure();
        log.LogError("upload stopped: " + result.failure);
        return result;
    }
    result.status = UploadResult::Status::Ok;
    log.add("OK");
    log.add("now remove the jumper (if there is one)");
    log.add("then press the \"RESET\" button");
    return result;
}

UploadResult VerifyImage(DeviceLink& link, const TPIC& image, int targetIndex, Gauge& gauge)
{
    Log& log = link.log();
    UploadResult result;
    if (refuseIfTooLarge(log, image, targetIndex, result))
        return result;

    log.add("");
    log.add("check for correctnes");
    gauge.setGaugeVisible(true);
    if (!comparePass(link, image, UploadEnd(targetIndex), gauge, result))
        return result;
    gauge.setGaugeVisible(false);
    log.add("");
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
        fillRequest(link.SendBuffer, CmdReadFlash, kChunkSize, address);
        if (!exchanger.send(kHeaderSize, kHeaderSize + kChunkSize, "reading the chunk", address)) {
            gauge.setGaugeVisible(false);
            throw TransferError(exchanger.failure());
        }
        if (link.ReceiveBuffer[kLengthByte] != kChunkSize) {
            gauge.setGaugeVisible(false);
            throw TransferError("reading the chunk at " + hex(address) + " failed: the reply announced " +
                                std::to_string(link.ReceiveBuffer[kLengthByte]) + " data bytes instead of 16");
        }
        memory.insert(memory.end(), link.ReceiveBuffer.begin() + kDataByte,
                      link.ReceiveBuffer.begin() + kDataByte + kChunkSize);
    }
    gauge.setGaugeVisible(false);
    return memory;
}

} // namespace pindrel

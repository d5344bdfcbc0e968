/*
 * Builds the single requests to the device and judges the replies for the passes. A request is
 * filled into the link's SendBuffer, Exchanger sends it, and only after a true return may
 * compareChunk look at ReceiveBuffer. A failed exchange leaves its text in the Exchanger, from
 * where stopOnFailure copies it to the result and the log. A full upload clears the mark first and
 * calls finish last, with the result its compare has counted into.
 */
#include "protocol/UploadSteps.h"

#include <cmath>

#include "report/Frontend.h"
#include "report/HexText.h"
#include "report/Log.h"

namespace pindrel::upload {

namespace {

// Why an exchange did not bring back exactly the expected reply, in words.
std::string describeFailure(std::int32_t result, const DeviceLink& link)
{
    // An abort is looked for first, whatever the result code is, so a cancelled run is not
    // reported as a short reply or a failed transfer.
    if (link.lastPipeError() == kErrorOperationAborted)
        return "the run was interrupted before it";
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

std::uint8_t imageByte(const TPIC& image, std::int32_t address)
{
    return flashByte(image.Flash[static_cast<std::size_t>(address)]);
}

bool chunkIsBlank(const TPIC& image, std::int32_t address)
{
    for (std::int32_t j = 0; j < kChunkSize; ++j)
        if (imageByte(image, address + j) != 0xFF)
            return false;
    return true;
}

} // namespace

// Measures the address from 0, not from UploadStart, so the first block already shows 6 percent:
// 0x800 / 0x7FFF is 2048 / 32767, or 6.25 percent. The last block, 0x7FC0, rounds up to 100.
int progressOf(std::int32_t address, std::int32_t end)
{
    return static_cast<int>(std::lround(static_cast<double>(address) / end * 100.0));
}

bool Exchanger::send(std::uint8_t sendLength, std::uint8_t receiveLength, const char* what, std::int32_t address)
{
    const std::int32_t result = m_link.TransferPacket(sendLength, receiveLength);
    if (result == kResultOk)
        return true;
    // Reads, for example, "writing the chunk at 0x0810 failed: the reply was shorter than
    // expected".
    m_failure = std::string(what) + " at " + hexText(static_cast<std::uint32_t>(address), 4) +
                " failed: " + describeFailure(result, m_link);
    return false;
}

void fillRequest(Packet& buffer, std::uint8_t command, std::uint8_t length, std::int32_t address)
{
    buffer[kCommandByte] = command;
    buffer[kLengthByte] = length;
    setRequestAddress(buffer, address);
}

bool writeBlock(DeviceLink& link, Exchanger& exchanger, const TPIC& image, std::int32_t address, bool skipBlankChunks)
{
    fillRequest(link.SendBuffer, CmdEraseFlash, 1, address);
    if (!exchanger.send(kHeaderSize, 1, "erasing the block", address))
        return false;
    const std::int32_t blockEnd = address + static_cast<std::int32_t>(kBlockSize);
    for (std::int32_t chunk = address; chunk < blockEnd; chunk += kChunkSize) {
        // The erase above has set the whole block to 0xFF, so a blank chunk needs no write. If
        // only 0x0810..0x081F of block 0x0800 holds data, one write follows the erase instead of
        // four.
        if (skipBlankChunks && chunkIsBlank(image, chunk))
            continue;
        fillRequest(link.SendBuffer, CmdWriteFlash, kChunkSize, chunk);
        for (std::int32_t j = 0; j < kChunkSize; ++j)
            link.SendBuffer[kDataByte + static_cast<std::size_t>(j)] = imageByte(image, chunk + j);
        if (!exchanger.send(kHeaderSize + kChunkSize, 1, "writing the chunk", chunk))
            return false;
    }
    return true;
}

bool readChunk(DeviceLink& link, Exchanger& exchanger, std::int32_t address, const char* what)
{
    fillRequest(link.SendBuffer, CmdReadFlash, kChunkSize, address);
    return exchanger.send(kHeaderSize, kHeaderSize + kChunkSize, what, address);
}

bool compareChunk(const DeviceLink& link, const TPIC& image, std::int32_t address, UploadResult* result, Gauge* gauge)
{
    bool same = true;
    auto note = [&](const Difference& d) {
        same = false;
        if (!result)
            return;
        // The result is shared by the chunks of a pass, so the count is 0 only at the first
        // difference of them all and the phase changes once.
        if (result->differenceCount == 0 && gauge)
            gauge->setGaugePhase(GaugePhase::Mismatch);
        ++result->differenceCount;
        // The list stops at ten entries but the count goes on: a first chunk wrong in all 16 bytes
        // gives a count of 16 and ten entries.
        if (result->differences.size() < kMaxReportedDifferences)
            result->differences.push_back(d);
    };
    const std::uint8_t announced = link.ReceiveBuffer[kLengthByte];
    // Only a reply that carries exactly one chunk can be compared; anything else is a
    // difference in itself and is never read past the buffer.
    if (announced != kChunkSize) {
        // A wrong length counts as one difference at the chunk's first address, with found left at
        // 0 because no data byte was looked at.
        note({address, imageByte(image, address), 0, announced});
        return false;
    }
    for (std::int32_t j = 0; j < kChunkSize; ++j) {
        const std::uint8_t expected = imageByte(image, address + j);
        const std::uint8_t found = link.ReceiveBuffer[kDataByte + static_cast<std::size_t>(j)];
        if (found != expected) {
            note({address + j, expected, found, announced});
            // Without a result the caller only learns whether the chunk differs, so the first
            // difference settles it.
            if (!result)
                return false;
        }
    }
    return same;
}

void stopOnFailure(Log& log, Gauge& gauge, const Exchanger& exchanger, UploadResult& result)
{
    gauge.setGaugeVisible(false);
    result.status = UploadResult::Status::TransferFailed;
    result.failure = exchanger.failure();
    log.add("");
    log.LogError("upload stopped: " + result.failure + "; the completion mark was not written");
}

namespace {

void fillMark(Packet& buffer, std::uint8_t value)
{
    fillRequest(buffer, CmdWriteEeprom, 2, kEepromMarkAddress);
    buffer[kDataByte] = value;
    buffer[kDataByte + 1] = value;
}

} // namespace

bool clearMark(DeviceLink& link, Exchanger& exchanger)
{
    fillMark(link.SendBuffer, kEepromErased);
    return exchanger.send(kHeaderSize + 2, 1, "clearing the completion mark", kEepromMarkAddress);
}

void finish(DeviceLink& link, UploadResult& result)
{
    Log& log = link.log();
    // The count must come from a compare that ran to its end: without one it would still be 0 and
    // the mark would be written.
    if (result.differenceCount != 0) {
        result.status = UploadResult::Status::FlashError;
        log.add("Flash-Error");
        return;
    }

    // The completion mark: two zero bytes at the top of the data EEPROM.
    Exchanger exchanger(link);
    fillMark(link.SendBuffer, kEepromMarked);
    if (!exchanger.send(kHeaderSize + 2, 1, "writing the completion mark", kEepromMarkAddress)) {
        result.status = UploadResult::Status::TransferFailed;
        result.failure = exchanger.failure();
        log.LogError("upload stopped: " + result.failure);
        return;
    }
    result.status = UploadResult::Status::Ok;
    log.add("OK");
    log.add("now remove the jumper (if there is one)");
    log.add("then press the \"RESET\" button");
}

} // namespace pindrel::upload

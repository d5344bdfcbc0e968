// The read of program memory the `read` command saves.
#include "protocol/Upload.h"
#include "protocol/UploadSteps.h"
#include "report/Error.h"
#include "report/Frontend.h"
#include "report/HexText.h"

namespace pindrel {

using namespace upload;

// Reads chunk by chunk from UploadStart, so byte i of the returned vector is the one at
// UploadStart + i. It returns the whole read or throws TransferError; a partial read is never
// handed back.
std::vector<std::uint8_t> ReadProgramMemory(DeviceLink& link, const Target& target, Gauge& gauge)
{
    const std::int32_t end = UploadEnd(target);
    std::vector<std::uint8_t> memory;
    memory.reserve(static_cast<std::size_t>(end + 1 - UploadStart));
    Exchanger exchanger(link);
    gauge.setGaugePhase(GaugePhase::ReadingBack);
    gauge.setGaugeVisible(true);
    for (std::int32_t address = UploadStart; address < end; address += kChunkSize) {
        gauge.setProgress(progressOf(address, end), address);
        const bool ok = readChunk(link, exchanger, address, "reading the chunk");
        const std::uint8_t announced = link.ReceiveBuffer[kLengthByte];
        // The length byte is judged only when the exchange worked. A short reply would shift the
        // bytes after it to wrong addresses, so it ends the read just as a failed exchange does.
        if (!ok || announced != kChunkSize) {
            // The throw skips the line after the loop, so the gauge has to be hidden here too.
            gauge.setGaugeVisible(false);
            throw TransferError(ok ? "reading the chunk at " + hexText(static_cast<std::uint32_t>(address), 4) +
                                         " failed: the reply announced " + std::to_string(announced) +
                                         " data bytes instead of 16"
                                   : exchanger.failure());
        }
        memory.insert(memory.end(), link.ReceiveBuffer.begin() + kDataByte,
                      link.ReceiveBuffer.begin() + kDataByte + kChunkSize);
    }
    gauge.setGaugeVisible(false);
    return memory;
}

} // namespace pindrel
